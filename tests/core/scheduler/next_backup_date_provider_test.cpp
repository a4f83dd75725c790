#include "core/platform/shared_defaults.h"
#include "core/scheduler/next_backup_date_provider.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

using namespace tarnwick;
using Keys = SchedulerPreferenceKeys;

namespace {

QDateTime at(const QTimeZone& zone, int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), zone);
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return at(QTimeZone::utc(), year, month, day, hour, minute, second);
}

// Points the process's local time zone at `zone` while it lives.
class LocalTimeZone {
public:
    explicit LocalTimeZone(const char* zone)
        : m_saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalTimeZone()
    {
        qputenv("TZ", m_saved);
        tzset();
    }

private:
    QByteArray m_saved;
};

struct Case {
    const char* label;
    QVariantMap settings;
    QDateTime now;
    std::optional<QDateTime> expected;
};

class NextBackupDateTest : public tarnwick::test::TempEnvironmentTest {
protected:
    void check(const std::vector<Case>& cases, const QTimeZone& zone)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            SharedDefaults defaults(env.path(QStringLiteral("prefs-%1.json").arg(++m_files)));
            defaults.apply(c.settings);
            const std::optional<QDateTime> next = NextBackupDateProvider::nextBackupDate(defaults, c.now, zone);
            ASSERT_EQ(next.has_value(), c.expected.has_value())
                << (next ? next->toString(Qt::ISODate).toStdString() : std::string("no date"));
            if (next) {
                EXPECT_EQ(next->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch())
                    << next->toUTC().toString(Qt::ISODate).toStdString() << " expected "
                    << c.expected->toUTC().toString(Qt::ISODate).toStdString();
            }
        }
    }

private:
    int m_files = 0;
};

QVariantMap mode(const char* text, QVariantMap more = {})
{
    more.insert(Keys::mode, QString::fromUtf8(text));
    return more;
}

} // namespace

TEST_F(NextBackupDateTest, ModesWithoutANextDate)
{
    const QDateTime now = utc(2026, 1, 15, 12, 0);
    check(
        {
            { "no mode", {}, now, std::nullopt },
            { "On-Demand", mode("On-Demand"), now, std::nullopt },
            { "wrong case", mode("hourly"), now, std::nullopt },
            { "unknown text", mode("Sometimes"), now, std::nullopt },
        },
        QTimeZone::utc());
}

TEST_F(NextBackupDateTest, HourlyStepsWholeHoursFromTheLastStart)
{
    check(
        {
            { "later today", mode("Hourly", { { Keys::lastRunTimestamp, utc(2026, 1, 15, 10, 20) } }),
                utc(2026, 1, 15, 12, 5), utc(2026, 1, 15, 12, 20) },
            { "a step equal to now is passed over",
                mode("Hourly", { { Keys::lastRunTimestamp, utc(2026, 1, 15, 11, 20) } }), utc(2026, 1, 15, 12, 20),
                utc(2026, 1, 15, 13, 20) },
            { "a last start ahead is returned as is",
                mode("Hourly", { { Keys::lastRunTimestamp, utc(2026, 1, 15, 14, 0) } }), utc(2026, 1, 15, 12, 5),
                utc(2026, 1, 15, 14, 0) },
            { "no last start counts from the distant past", mode("Hourly"), utc(2026, 1, 15, 12, 5, 30),
                utc(2026, 1, 15, 13, 0) },
            { "a last start stored as a number is missing", mode("Hourly", { { Keys::lastRunTimestamp, 790171200.0 } }),
                utc(2026, 1, 15, 12, 5, 30), utc(2026, 1, 15, 13, 0) },
        },
        QTimeZone::utc());
}

TEST_F(NextBackupDateTest, HourlyCountsElapsedHoursAcrossADaylightSavingChange)
{
    const QTimeZone berlin("Europe/Berlin");
    // 01:30 CET, then the clock jumps from 02:00 to 03:00: one hour later is 03:30 CEST.
    check({ { "spring forward", mode("Hourly", { { Keys::lastRunTimestamp, at(berlin, 2026, 3, 29, 1, 30) } }),
              at(berlin, 2026, 3, 29, 1, 45), at(berlin, 2026, 3, 29, 3, 30) } },
        berlin);
}

TEST_F(NextBackupDateTest, DailySlotTodayOrTomorrow)
{
    const QVariantMap slot { { Keys::hour, 2 }, { Keys::minute, 30 } };
    check(
        {
            { "before the slot", mode("Daily", slot), utc(2026, 1, 15, 1, 0), utc(2026, 1, 15, 2, 30) },
            { "exactly at the slot", mode("Daily", slot), utc(2026, 1, 15, 2, 30), utc(2026, 1, 16, 2, 30) },
            { "keys missing at midnight", mode("Daily"), utc(2026, 1, 15, 0, 0), utc(2026, 1, 16, 0, 0) },
            { "end of a month", mode("Daily", { { Keys::hour, 22 } }), utc(2026, 1, 31, 23, 0),
                utc(2026, 2, 1, 22, 0) },
            { "end of February", mode("Daily", { { Keys::hour, 6 } }), utc(2026, 2, 28, 7, 0), utc(2026, 3, 1, 6, 0) },
            { "leap day", mode("Daily", { { Keys::hour, 6 } }), utc(2028, 2, 28, 7, 0), utc(2028, 2, 29, 6, 0) },
            { "end of the year", mode("Daily", { { Keys::hour, 23 } }), utc(2025, 12, 31, 23, 30),
                utc(2026, 1, 1, 23, 0) },
            { "hour stored as text", mode("Daily", { { Keys::hour, QStringLiteral("5") } }), utc(2026, 1, 15, 4, 0),
                utc(2026, 1, 15, 5, 0) },
        },
        QTimeZone::utc());
}

TEST_F(NextBackupDateTest, DailyKeepsTheWallClockTimeAcrossDaylightSavingChanges)
{
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone newYork("America/New_York");
    const QVariantMap nine { { Keys::hour, 9 } };
    check(
        {
            // 23 hours after the previous slot, still 09:00 on the clock.
            { "Berlin spring forward", mode("Daily", nine), at(berlin, 2026, 3, 28, 10, 0), utc(2026, 3, 29, 7, 0) },
            // 02:30 does not exist that night: the slot moves on by the skipped hour.
            { "Berlin skipped slot", mode("Daily", { { Keys::hour, 2 }, { Keys::minute, 30 } }),
                at(berlin, 2026, 3, 28, 3, 0), utc(2026, 3, 29, 1, 30) },
            { "Berlin fall back", mode("Daily", nine), at(berlin, 2026, 10, 24, 10, 0), utc(2026, 10, 25, 8, 0) },
        },
        berlin);
    check(
        {
            { "New York spring forward", mode("Daily", nine), at(newYork, 2026, 3, 7, 10, 0), utc(2026, 3, 8, 13, 0) },
            { "New York fall back", mode("Daily", nine), at(newYork, 2026, 10, 31, 10, 0), utc(2026, 11, 1, 14, 0) },
        },
        newYork);
}

TEST_F(NextBackupDateTest, WeeklySlot)
{
    const QVariantMap monday { { Keys::weekday, 2 }, { Keys::hour, 9 } };
    check(
        {
            { "from Saturday", mode("Weekly", monday), utc(2026, 1, 17, 12, 0), utc(2026, 1, 19, 9, 0) },
            { "Monday before the slot", mode("Weekly", monday), utc(2026, 1, 19, 8, 59), utc(2026, 1, 19, 9, 0) },
            { "Monday at the slot", mode("Weekly", monday), utc(2026, 1, 19, 9, 0), utc(2026, 1, 26, 9, 0) },
            { "Monday after the slot", mode("Weekly", monday), utc(2026, 1, 19, 18, 0), utc(2026, 1, 26, 9, 0) },
            { "across a month end", mode("Weekly", monday), utc(2026, 1, 30, 12, 0), utc(2026, 2, 2, 9, 0) },
            { "weekday missing acts as Saturday", mode("Weekly", { { Keys::hour, 9 } }), utc(2026, 1, 15, 12, 0),
                utc(2026, 1, 17, 9, 0) },
            { "Sunday is 1", mode("Weekly", { { Keys::weekday, 1 } }), utc(2026, 1, 15, 12, 0),
                utc(2026, 1, 18, 0, 0) },
        },
        QTimeZone::utc());
}

TEST_F(NextBackupDateTest, WeeklyAcrossADaylightSavingChange)
{
    const QTimeZone berlin("Europe/Berlin");
    check(
        {
            { "Sunday 09:00 after spring forward", mode("Weekly", { { Keys::weekday, 1 }, { Keys::hour, 9 } }),
                at(berlin, 2026, 3, 25, 12, 0), utc(2026, 3, 29, 7, 0) },
            { "Sunday 02:30 that does not exist",
                mode("Weekly", { { Keys::weekday, 1 }, { Keys::hour, 2 }, { Keys::minute, 30 } }),
                at(berlin, 2026, 3, 28, 12, 0), utc(2026, 3, 29, 1, 30) },
        },
        berlin);
}

TEST_F(NextBackupDateTest, CustomInterval)
{
    const QDateTime last = utc(2026, 1, 15, 10, 0);
    const auto custom = [&](QVariant count, const char* unit) {
        QVariantMap settings { { Keys::customMinutes, count }, { Keys::lastRunTimestamp, last } };
        if (unit)
            settings.insert(Keys::customUnit, QString::fromUtf8(unit));
        return mode("Custom", settings);
    };
    check(
        {
            { "90 minutes", custom(90, "minutes"), utc(2026, 1, 15, 12, 59), utc(2026, 1, 15, 13, 0) },
            { "2 hours", custom(2, "hours"), utc(2026, 1, 15, 12, 59), utc(2026, 1, 15, 14, 0) },
            { "2 hours at a step", custom(2, "hours"), utc(2026, 1, 15, 14, 0), utc(2026, 1, 15, 16, 0) },
            { "1 day", custom(1, "days"), utc(2026, 1, 17, 9, 0), utc(2026, 1, 17, 10, 0) },
            { "unknown unit counts minutes", custom(90, "weeks"), utc(2026, 1, 15, 12, 59), utc(2026, 1, 15, 13, 0) },
            { "no unit counts minutes", custom(90, nullptr), utc(2026, 1, 15, 12, 59), utc(2026, 1, 15, 13, 0) },
            { "count stored as text", custom(QStringLiteral("90"), "minutes"), utc(2026, 1, 15, 12, 59),
                utc(2026, 1, 15, 13, 0) },
            { "zero", custom(0, "minutes"), utc(2026, 1, 15, 12, 59), std::nullopt },
            { "negative", custom(-5, "hours"), utc(2026, 1, 15, 12, 59), std::nullopt },
            { "a fraction", custom(QStringLiteral("1.5"), "minutes"), utc(2026, 1, 15, 12, 59), std::nullopt },
            { "letters", custom(QStringLiteral("soon"), "minutes"), utc(2026, 1, 15, 12, 59), std::nullopt },
            { "overflowing", custom(Q_INT64_C(9000000000000000000), "days"), utc(2026, 1, 15, 12, 59), std::nullopt },
            { "a last start ahead moves one interval on", custom(30, "minutes"), utc(2026, 1, 15, 9, 0),
                utc(2026, 1, 15, 10, 30) },
            { "one minute from the distant past", mode("Custom", { { Keys::customMinutes, 1 } }),
                utc(2026, 1, 15, 12, 5, 30), utc(2026, 1, 15, 12, 6) },
        },
        QTimeZone::utc());
}

TEST_F(NextBackupDateTest, StoredNumbersOutOfRangeNeverWrapIntoADate)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    constexpr qint64 smallest = std::numeric_limits<qint64>::min();
    const QDateTime now = utc(2026, 1, 15, 12, 0); // a Thursday
    check(
        {
            { "hour past the day rolls over", mode("Daily", { { Keys::hour, 25 } }), now, utc(2026, 1, 16, 1, 0) },
            { "largest hour", mode("Daily", { { Keys::hour, largest } }), now, std::nullopt },
            { "smallest hour", mode("Daily", { { Keys::hour, smallest } }), now, std::nullopt },
            { "hour fits, minutes overflow", mode("Daily", { { Keys::hour, largest / 60 }, { Keys::minute, 60 } }), now,
                std::nullopt },
            { "largest minute", mode("Daily", { { Keys::minute, largest } }), now, std::nullopt },
            { "hour too large for an integer reads as absent", mode("Daily", { { Keys::hour, 1e300 } }), now,
                utc(2026, 1, 16, 0, 0) },
            { "weekly with the largest hour", mode("Weekly", { { Keys::weekday, 5 }, { Keys::hour, largest } }), now,
                std::nullopt },
            { "largest weekday", mode("Weekly", { { Keys::weekday, largest }, { Keys::hour, 9 } }), now, std::nullopt },
        },
        QTimeZone::utc());
}

TEST_F(NextBackupDateTest, UsesTheSharedClockAndTheLocalTimeZone)
{
    LocalTimeZone local("Europe/Berlin");
    tarnwick::test::FakeClock clock(utc(2026, 3, 28, 9, 0)); // 10:00 CET
    SharedDefaults defaults(env.path(QStringLiteral("prefs.json")));
    defaults.apply(mode("Daily", { { Keys::hour, 9 } }));
    const std::optional<QDateTime> next = NextBackupDateProvider::nextBackupDate(defaults);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->toUTC(), utc(2026, 3, 29, 7, 0)); // 09:00 CEST, 23 hours later
}
