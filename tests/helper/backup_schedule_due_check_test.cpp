#include "helper/backup_schedule_due_check.h"

#include "core/platform/shared_defaults.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include "tests/helper/helper_test_support.h"
#include "tests/support/temp_environment.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using helper::BackupScheduleDueCheck;
using test::utc;
using test::withSetting;
using Keys = SchedulerPreferenceKeys;

namespace {

QDateTime berlin(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone("Europe/Berlin"));
}

class BackupScheduleDueCheckTest : public test::TempEnvironmentTest {
protected:
    test::ScratchPreferences preferences { env };
};

struct DueCase {
    const char* label;
    QString mode;
    QVariantMap settings;
    QDateTime now;
    bool expectedDue;
    QString expectedLine; // empty: no line
};

// 15 January 2026 is a Thursday (weekday 5).
std::vector<DueCase> dueCases()
{
    const QVariantMap daily { { Keys::hour, 9 }, { Keys::minute, 0 } };
    const QVariantMap dailyCatchUp = withSetting(daily, Keys::runAtLoad, true);
    const QVariantMap servedYesterday = withSetting(daily, Keys::lastRunTimestamp, utc(2026, 1, 14, 9, 0, 20));
    const QVariantMap missedTwoDays = withSetting(daily, Keys::lastRunTimestamp, utc(2026, 1, 13, 9, 0, 20));
    const QVariantMap weekly { { Keys::weekday, 5 }, { Keys::hour, 9 }, { Keys::minute, 0 } };
    const QVariantMap weeklyServedLastWeek = withSetting(weekly, Keys::lastRunTimestamp, utc(2026, 1, 8, 9, 0, 20));
    const QVariantMap weeklyMissedWeeks
        = withSetting(withSetting(weekly, Keys::lastRunTimestamp, utc(2025, 12, 1, 9, 0)), Keys::runAtLoad, true);
    const auto custom = [](const QVariant& count, const QVariant& unit, const QDateTime& lastRun) {
        QVariantMap settings { { Keys::lastRunTimestamp, lastRun } };
        if (count.isValid())
            settings.insert(Keys::customMinutes, count);
        if (unit.isValid())
            settings.insert(Keys::customUnit, unit);
        return settings;
    };
    const QDateTime noon = utc(2026, 1, 15, 12, 0);
    const QString missedDaily = QStringLiteral("[Helper] Missed Daily backup at %1. Catch Up enabled -> Running.");
    const QString missedWeekly = QStringLiteral("[Helper] Missed Weekly backup at %1. Catch Up enabled -> Running.");

    return {
        // Hourly.
        { "hourly: never run", Keys::modeHourly, {}, noon, true, {} },
        { "hourly: 3599 s after the last run", Keys::modeHourly, { { Keys::lastRunTimestamp, noon.addSecs(-3599) } },
            noon, false, {} },
        { "hourly: 3600 s after the last run", Keys::modeHourly, { { Keys::lastRunTimestamp, noon.addSecs(-3600) } },
            noon, true, {} },
        { "hourly: last run ahead (clock set back)", Keys::modeHourly,
            { { Keys::lastRunTimestamp, noon.addSecs(600) } }, noon.addSecs(3599), false, {} },
        { "hourly: last run stored as a number counts as none", Keys::modeHourly,
            { { Keys::lastRunTimestamp, 790171200.0 } }, noon, true, {} },

        // Daily at 09:00.
        { "daily: served yesterday, just before today's slot", Keys::modeDaily, servedYesterday,
            utc(2026, 1, 15, 8, 59, 30), false, {} },
        { "daily: served yesterday, just after today's slot", Keys::modeDaily, servedYesterday,
            utc(2026, 1, 15, 9, 0, 30), true, {} },
        { "daily: slot missed, no catch-up", Keys::modeDaily, servedYesterday, utc(2026, 1, 15, 9, 5), false, {} },
        { "daily: slot missed, catch-up", Keys::modeDaily, withSetting(servedYesterday, Keys::runAtLoad, true),
            utc(2026, 1, 15, 9, 5), true, missedDaily.arg(QStringLiteral("2026-01-15 09:00:00 +0000")) },
        { "daily: yesterday missed, a minute before today's slot", Keys::modeDaily, missedTwoDays,
            utc(2026, 1, 15, 8, 59, 30), true, {} },
        { "daily: yesterday missed, catch-up names yesterday's slot", Keys::modeDaily,
            withSetting(missedTwoDays, Keys::runAtLoad, true), utc(2026, 1, 15, 8, 0), true,
            missedDaily.arg(QStringLiteral("2026-01-14 09:00:00 +0000")) },
        { "daily: a trigger just before the slot served it", Keys::modeDaily,
            withSetting(daily, Keys::lastRunTimestamp, utc(2026, 1, 15, 8, 59, 30)), utc(2026, 1, 15, 9, 0, 30), false,
            {} },
        { "daily: a run more than a minute before the slot did not", Keys::modeDaily,
            withSetting(daily, Keys::lastRunTimestamp, utc(2026, 1, 15, 8, 58, 59)), utc(2026, 1, 15, 9, 0, 10), true,
            {} },
        { "daily: exactly a minute before the slot is not on time", Keys::modeDaily, missedTwoDays,
            utc(2026, 1, 15, 8, 59), false, {} },
        { "daily: never run, no catch-up, away from the slot", Keys::modeDaily, daily, noon, false, {} },
        { "daily: never run, catch-up", Keys::modeDaily, dailyCatchUp, noon, true,
            missedDaily.arg(QStringLiteral("2026-01-15 09:00:00 +0000")) },
        { "daily: last run ahead of the latest slot", Keys::modeDaily,
            withSetting(dailyCatchUp, Keys::lastRunTimestamp, utc(2026, 1, 16, 7, 0)), noon, false, {} },
        { "daily: no hour or minute stored means midnight", Keys::modeDaily, {}, utc(2026, 1, 15, 0, 0, 40), true, {} },

        // Weekly on Thursday at 09:00.
        { "weekly: at the slot", Keys::modeWeekly, weeklyServedLastWeek, utc(2026, 1, 15, 9, 0, 30), true, {} },
        { "weekly: later that day, no catch-up", Keys::modeWeekly, weeklyServedLastWeek, noon, false, {} },
        { "weekly: later that day, catch-up", Keys::modeWeekly,
            withSetting(weeklyServedLastWeek, Keys::runAtLoad, true), noon, true,
            missedWeekly.arg(QStringLiteral("2026-01-15 09:00:00 +0000")) },
        { "weekly: two days later, catch-up names Thursday's slot", Keys::modeWeekly, weeklyMissedWeeks,
            utc(2026, 1, 17, 12, 0), true, missedWeekly.arg(QStringLiteral("2026-01-15 09:00:00 +0000")) },
        { "weekly: the weekday before the slot's time", Keys::modeWeekly, weeklyMissedWeeks, utc(2026, 1, 15, 8, 0),
            false, {} },
        { "weekly: served", Keys::modeWeekly, withSetting(weekly, Keys::lastRunTimestamp, utc(2026, 1, 15, 9, 0, 30)),
            utc(2026, 1, 15, 9, 0, 50), false, {} },
        { "weekly: no weekday stored", Keys::modeWeekly, { { Keys::hour, 9 }, { Keys::runAtLoad, true } },
            utc(2026, 1, 15, 9, 0, 10), false, {} },
        { "weekly: weekday 8", Keys::modeWeekly, withSetting(weeklyMissedWeeks, Keys::weekday, 8), noon, false, {} },

        // Custom.
        { "custom: 30 minutes, 29 passed", Keys::modeCustom,
            custom(30, QStringLiteral("minutes"), noon.addSecs(-29 * 60)), noon, false, {} },
        { "custom: 30 minutes, 30 passed", Keys::modeCustom,
            custom(30, QStringLiteral("minutes"), noon.addSecs(-30 * 60)), noon, true, {} },
        { "custom: count stored as text", Keys::modeCustom,
            custom(QStringLiteral("2"), QStringLiteral("hours"), noon.addSecs(-7200)), noon, true, {} },
        { "custom: two hours, one passed", Keys::modeCustom, custom(2, QStringLiteral("hours"), noon.addSecs(-3600)),
            noon, false, {} },
        { "custom: days", Keys::modeCustom, custom(1, QStringLiteral("days"), noon.addSecs(-86400)), noon, true, {} },
        { "custom: a unit with a capital letter counts as minutes", Keys::modeCustom,
            custom(90, QStringLiteral("Hours"), noon.addSecs(-90 * 60)), noon, true, {} },
        { "custom: no unit counts as minutes", Keys::modeCustom, custom(5, QVariant(), noon.addSecs(-300)), noon, true,
            {} },
        { "custom: count 0 is never due", Keys::modeCustom, custom(0, QStringLiteral("minutes"), noon.addDays(-30)),
            noon, false, {} },
        { "custom: no count is never due", Keys::modeCustom,
            custom(QVariant(), QStringLiteral("hours"), noon.addDays(-30)), noon, false, {} },
        { "custom: text that is no number is never due", Keys::modeCustom,
            custom(QStringLiteral("soon"), QStringLiteral("minutes"), noon.addDays(-30)), noon, false, {} },
        { "custom: a count with a fraction is never due", Keys::modeCustom,
            custom(QStringLiteral("1.5"), QStringLiteral("minutes"), noon.addDays(-30)), noon, false, {} },
        { "custom: a count padded with spaces is never due", Keys::modeCustom,
            custom(QStringLiteral(" 45"), QStringLiteral("minutes"), noon.addDays(-30)), noon, false, {} },
        { "custom: a count in exponent form is never due", Keys::modeCustom,
            custom(QStringLiteral("1e1"), QStringLiteral("minutes"), noon.addDays(-30)), noon, false, {} },
        { "custom: a whole number stored as a fraction counts", Keys::modeCustom,
            custom(30.0, QStringLiteral("minutes"), noon.addSecs(-30 * 60)), noon, true, {} },
        { "custom: a negative count is never due", Keys::modeCustom,
            custom(-5, QStringLiteral("minutes"), noon.addDays(-30)), noon, false, {} },
        { "custom: an interval beyond any date never comes round", Keys::modeCustom,
            custom(qint64(1) << 60, QStringLiteral("days"), utc(1, 1, 1, 0, 0)), noon, false, {} },

        // Other modes.
        { "On-Demand", QStringLiteral("On-Demand"), {}, noon, false, {} },
        { "a mode compared exactly", QStringLiteral("hourly"), {}, noon, false, {} },
    };
}

} // namespace

TEST_F(BackupScheduleDueCheckTest, DueTable)
{
    test::HelperLogCapture log;
    for (const DueCase& c : dueCases()) {
        SCOPED_TRACE(c.label);
        test::HelperLogCapture lines;
        EXPECT_EQ(BackupScheduleDueCheck::isBackupDue(c.mode, preferences(c.settings), c.now, QTimeZone::utc()),
            c.expectedDue);
        const QString written = lines.text();
        if (c.expectedLine.isEmpty()) {
            EXPECT_TRUE(written.isEmpty()) << written.toStdString();
        } else {
            EXPECT_TRUE(written.contains(c.expectedLine + u'\n')) << written.toStdString();
        }
    }
}

TEST_F(BackupScheduleDueCheckTest, DailySlotsAcrossDaylightSavingChangesInTheLocalZone)
{
    const QTimeZone zone("Europe/Berlin");
    ASSERT_TRUE(zone.isValid());
    struct Case {
        const char* label;
        int hour;
        QDateTime lastRun;
        QDateTime now;
        bool expectedDue;
    };
    const std::vector<Case> cases {
        { "slot at local time after spring forward", 9, berlin(2026, 3, 28, 9, 0, 10), berlin(2026, 3, 29, 9, 0, 10),
            true },
        { "23 hours after yesterday's slot is not yet today's", 9, berlin(2026, 3, 28, 9, 0, 10),
            berlin(2026, 3, 29, 8, 0, 10), false },
        { "a slot inside the skipped hour is taken an hour later", 2, berlin(2026, 3, 28, 2, 0, 10),
            berlin(2026, 3, 29, 3, 0, 10), true },
        { "slot at local time after fall back", 9, berlin(2026, 10, 24, 9, 0, 10), berlin(2026, 10, 25, 9, 0, 10),
            true },
        { "on the fall-back day a served slot stays served", 9, berlin(2026, 10, 25, 9, 0, 10),
            berlin(2026, 10, 25, 9, 0, 50), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SharedDefaults& defaults
            = preferences({ { Keys::hour, c.hour }, { Keys::minute, 0 }, { Keys::lastRunTimestamp, c.lastRun } });
        EXPECT_EQ(BackupScheduleDueCheck::isBackupDue(Keys::modeDaily, defaults, c.now, zone), c.expectedDue);
    }
}

TEST_F(BackupScheduleDueCheckTest, ChecksEveryMinuteTriggerEachDailySlotOnce)
{
    // A check each minute at second 45: one falls 15 s before the slot, the next 45 s after it. Never run before, the
    // first day's backup starts at the check before the slot; that trigger serves the slot, so the check after it
    // starts nothing. Every later day starts at the check after the slot. A week around each daylight-saving change.
    struct Case {
        const char* label;
        const char* zone;
        QDateTime start;
    };
    const std::vector<Case> cases {
        { "spring forward", "Europe/Berlin", berlin(2026, 3, 25, 0, 0, 45) },
        { "fall back", "Europe/Berlin", berlin(2026, 10, 22, 0, 0, 45) },
        { "no change", "UTC", utc(2026, 1, 10, 0, 0, 45) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QTimeZone zone { QByteArray(c.zone) };
        SharedDefaults& defaults = preferences({ { Keys::hour, 9 }, { Keys::minute, 0 } });
        QStringList triggers;
        for (QDateTime now = c.start; now < c.start.addDays(7); now = now.addSecs(60)) {
            if (!BackupScheduleDueCheck::isBackupDue(Keys::modeDaily, defaults, now, zone))
                continue;
            triggers.append(now.toTimeZone(zone).toString(QStringLiteral("HH:mm:ss")));
            defaults.setValue(Keys::lastRunTimestamp, now);
        }
        QStringList expected { QStringLiteral("08:59:45") };
        for (int day = 1; day < 7; ++day)
            expected.append(QStringLiteral("09:00:45"));
        EXPECT_EQ(triggers, expected);
    }
}

TEST_F(BackupScheduleDueCheckTest, BackupFoldersOfTheActiveVault)
{
    struct Case {
        const char* label;
        QVariant activeVault; // invalid: not stored
        QStringList keys;
        bool expected;
    };
    const std::vector<Case> cases {
        { "nothing stored", QVariant(), {}, false },
        { "legacy vault, single-account key", QVariant(), { QStringLiteral("bookmark:/home/u/Documents") }, true },
        { "legacy vault, another vault's key", QVariant(), { QStringLiteral("bookmark:dropbox_7:/home/u") }, false },
        { "legacy vault named, its own key", QStringLiteral("google_drive_legacy"),
            { QStringLiteral("bookmark:google_drive_legacy:/home/u") }, true },
        { "a vault, its own key", QStringLiteral("dropbox_7"), { QStringLiteral("bookmark:dropbox_7:/home/u") }, true },
        { "a vault, only a single-account key", QStringLiteral("dropbox_7"), { QStringLiteral("bookmark:/home/u") },
            false },
        { "a vault, only another vault's key", QStringLiteral("dropbox_7"),
            { QStringLiteral("bookmark:box_1:/home/u") }, false },
        { "an empty vault is the legacy one", QStringLiteral(""), { QStringLiteral("bookmark:/home/u") }, true },
        { "an empty vault, the legacy vault's own key", QStringLiteral(""),
            { QStringLiteral("bookmark:google_drive_legacy:/home/u") }, true },
        { "provider keys are no folders", QVariant(),
            { QStringLiteral("bookmarkProvider:/home/u"), QStringLiteral("lastBackup:/home/u") }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QVariantMap settings;
        if (c.activeVault.isValid())
            settings.insert(QStringLiteral("vault.activeVaultUID"), c.activeVault);
        for (const QString& key : c.keys)
            settings.insert(key, QByteArray("bookmark"));
        EXPECT_EQ(BackupScheduleDueCheck::hasBackupFolders(preferences(settings)), c.expected);
    }
}
