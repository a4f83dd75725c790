#include "core/platform/shared_defaults.h"
#include "core/scheduler/audit_report_schedule.h"
#include "core/scheduler/backup_audit_report_frequency.h"

#include "tests/core/scheduler/audit_report_schedule_cases.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

using namespace tarnwick;
namespace cases = tarnwick::test::audit_schedule;

namespace {

std::string text(const std::optional<QDateTime>& date)
{
    return date ? date->toUTC().toString(Qt::ISODate).toStdString() : std::string("none");
}

class AuditReportScheduleTest : public test::TempEnvironmentTest {
protected:
    SharedDefaults& preferences(const QVariantMap& settings)
    {
        m_defaults = std::make_unique<SharedDefaults>(env.path(QStringLiteral("prefs-%1.json").arg(++m_files)));
        m_defaults->apply(settings);
        return *m_defaults;
    }

private:
    std::unique_ptr<SharedDefaults> m_defaults;
    int m_files = 0;
};

} // namespace

TEST_F(AuditReportScheduleTest, DueAndNextRunTable)
{
    for (const cases::DueCase& c : cases::dueCases()) {
        SCOPED_TRACE(c.label);
        const QTimeZone zone(QByteArray(c.zone));
        ASSERT_TRUE(zone.isValid());
        SharedDefaults& defaults = preferences(c.settings);
        EXPECT_EQ(AuditReportSchedule::isDue(c.now, defaults, c.catchUp, zone), c.expectedDue);
        const std::optional<QDateTime> next = AuditReportSchedule::nextRunDate(c.now, defaults, zone);
        EXPECT_EQ(text(next), text(c.expectedNextRun));
    }
}

TEST_F(AuditReportScheduleTest, TimelinesRunOncePerSlot)
{
    for (const cases::Timeline& timeline : cases::timelines()) {
        SCOPED_TRACE(timeline.label);
        const QTimeZone zone(QByteArray(timeline.zone));
        SharedDefaults& defaults = preferences(timeline.settings);
        std::vector<std::string> runs;
        for (QDateTime now = timeline.start; now < timeline.end; now = now.addSecs(timeline.stepMinutes * 60)) {
            const bool asleep = std::any_of(timeline.off.begin(), timeline.off.end(),
                [&now](const auto& interval) { return now >= interval.first && now < interval.second; });
            if (asleep || !AuditReportSchedule::isDue(now, defaults, timeline.catchUp, zone))
                continue;
            runs.push_back(text(now));
            const QDateTime completed = now.addSecs(timeline.runMinutes * 60);
            defaults.setValue(AuditReportPreferenceKeys::lastRunAt, completed);
            // No check happens while the job runs.
            while (now.addSecs(timeline.stepMinutes * 60) < completed)
                now = now.addSecs(timeline.stepMinutes * 60);
        }
        std::vector<std::string> expected;
        for (const QDateTime& run : timeline.expectedRuns)
            expected.push_back(text(run));
        EXPECT_EQ(runs, expected);
    }
}

TEST_F(AuditReportScheduleTest, NextRunIsTheSlotThatFallsDue)
{
    // Wherever a timeline stands between runs, the next run shown is the next one that happens.
    for (const cases::Timeline& timeline : cases::timelines()) {
        if (!timeline.off.empty() || timeline.catchUp)
            continue;
        SCOPED_TRACE(timeline.label);
        const QTimeZone zone(QByteArray(timeline.zone));
        SharedDefaults& defaults = preferences(timeline.settings);
        std::optional<QDateTime> shown = AuditReportSchedule::nextRunDate(timeline.start, defaults, zone);
        for (QDateTime now = timeline.start; now < timeline.end; now = now.addSecs(timeline.stepMinutes * 60)) {
            if (!AuditReportSchedule::isDue(now, defaults, false, zone))
                continue;
            EXPECT_EQ(text(now), text(shown));
            const QDateTime completed = now.addSecs(timeline.runMinutes * 60);
            defaults.setValue(AuditReportPreferenceKeys::lastRunAt, completed);
            shown = AuditReportSchedule::nextRunDate(completed, defaults, zone);
            while (now.addSecs(timeline.stepMinutes * 60) < completed)
                now = now.addSecs(timeline.stepMinutes * 60);
        }
    }
}

TEST(AuditReportScheduleSlots, DaylightSavingGapsAndRepeatedHours)
{
    struct Case {
        const char* label;
        const char* zone;
        QDate date;
        int hour;
        int minute;
        std::optional<QDateTime> expected;
    };
    const std::vector<Case> table = {
        { "ordinary", "Europe/Berlin", QDate(2026, 3, 28), 2, 30, cases::utc(2026, 3, 28, 1, 30) },
        { "inside the spring gap", "Europe/Berlin", QDate(2026, 3, 29), 2, 30, cases::utc(2026, 3, 29, 1, 0) },
        { "start of the spring gap", "Europe/Berlin", QDate(2026, 3, 29), 2, 0, cases::utc(2026, 3, 29, 1, 0) },
        { "end of the spring gap", "Europe/Berlin", QDate(2026, 3, 29), 3, 0, cases::utc(2026, 3, 29, 1, 0) },
        { "repeated hour, first occurrence", "Europe/Berlin", QDate(2026, 10, 25), 2, 30,
            cases::utc(2026, 10, 25, 0, 30) },
        { "New York gap", "America/New_York", QDate(2026, 3, 8), 2, 15, cases::utc(2026, 3, 8, 7, 0) },
        { "New York repeated hour", "America/New_York", QDate(2026, 11, 1), 1, 30, cases::utc(2026, 11, 1, 5, 30) },
        { "UTC", "UTC", QDate(2026, 3, 29), 2, 30, cases::utc(2026, 3, 29, 2, 30) },
        { "hour 24", "UTC", QDate(2026, 3, 29), 24, 0, std::nullopt },
        { "minute 60", "UTC", QDate(2026, 3, 29), 1, 60, std::nullopt },
        { "negative hour", "UTC", QDate(2026, 3, 29), -1, 0, std::nullopt },
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(text(AuditReportSchedule::wallClockSlot(c.date, c.hour, c.minute, QTimeZone(QByteArray(c.zone)))),
            text(c.expected));
    }
}

TEST_F(AuditReportScheduleTest, StoredSlotValues)
{
    struct Case {
        const char* label;
        QVariantMap settings;
        int hour;
        int minute;
        int weekday;
    };
    const std::vector<Case> table = {
        { "nothing stored", {}, 2, 0, 1 },
        { "integers",
            { { AuditReportPreferenceKeys::hour, 5 }, { AuditReportPreferenceKeys::minute, 45 },
                { AuditReportPreferenceKeys::weekday, 7 } },
            5, 45, 7 },
        { "whole doubles", { { AuditReportPreferenceKeys::hour, 5.0 }, { AuditReportPreferenceKeys::minute, 30.0 } }, 5,
            30, 1 },
        { "fractions and text",
            { { AuditReportPreferenceKeys::hour, 5.5 }, { AuditReportPreferenceKeys::minute, QStringLiteral("15") } },
            2, 0, 1 },
        { "weekday 0", { { AuditReportPreferenceKeys::weekday, 0 } }, 2, 0, 1 },
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.label);
        SharedDefaults& defaults = preferences(c.settings);
        EXPECT_EQ(AuditReportSchedule::hour(defaults), c.hour);
        EXPECT_EQ(AuditReportSchedule::minute(defaults), c.minute);
        EXPECT_EQ(AuditReportSchedule::weekday(defaults), c.weekday);
    }
}

TEST_F(AuditReportScheduleTest, FrequencyRawValuesAndLabels)
{
    const std::vector<std::tuple<BackupAuditReportFrequency, const char*, const char*>> table = {
        { BackupAuditReportFrequency::none, "none", "None" },
        { BackupAuditReportFrequency::weekly, "weekly", "Every week" },
        { BackupAuditReportFrequency::biweekly, "biweekly", "Every 2 weeks" },
        { BackupAuditReportFrequency::monthly, "monthly", "Every month" },
    };
    for (const auto& [frequency, raw, label] : table) {
        EXPECT_EQ(frequency.rawValue(), QString::fromLatin1(raw));
        EXPECT_EQ(frequency.label(), QString::fromLatin1(label));
        EXPECT_EQ(BackupAuditReportFrequency::fromRawValue(QString::fromLatin1(raw)), frequency);
    }
    EXPECT_FALSE(BackupAuditReportFrequency::fromRawValue(QStringLiteral("daily")));
    EXPECT_EQ(BackupAuditReportFrequency::stored(
                  preferences({ { AuditReportPreferenceKeys::frequency, QStringLiteral("daily") } })),
        BackupAuditReportFrequency::none);
    EXPECT_EQ(BackupAuditReportFrequency::stored(preferences({})), BackupAuditReportFrequency::none);
}
