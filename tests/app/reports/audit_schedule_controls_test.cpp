// The audit schedule controls: their edits, and "Next Scheduled:", which must name the moment the helper's due check
// first starts the audit, never the slot it last compared with.

#include "reports_test_support.h"

#include "app/audit/settings/audit_report_settings.h"
#include "app/reports/audit_schedule_controls_model.h"
#include "app/services/theme/date_formatting.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/audit_report_preference_keys.h"
#include "core/scheduler/scheduler_preference_keys.h"
#include "helper/audit_report_schedule_evaluator.h"

#include "tests/support/temp_environment.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

using Keys = AuditReportPreferenceKeys;

// Counts every settings-changed notification in announced, so each test can check that an edit was
// both stored and announced exactly once.
class AuditScheduleControlsTest : public TempEnvironmentTest {
protected:
    AuditScheduleControlsTest()
    {
        NotificationCenter::defaultCenter().observe(
            AuditReportSettings::settingsChangedNotification, &context, [this](const QVariantMap&) { ++announced; });
    }

    // Builds a controls model whose clock and time zone are fixed at the given values, UTC by
    // default, so that next-run dates do not depend on the machine running the test.
    std::unique_ptr<AuditScheduleControlsModel> model(const QDateTime& now, const QTimeZone& zone = QTimeZone::utc())
    {
        return std::make_unique<AuditScheduleControlsModel>(
            AuditScheduleControlsModel::Services { [now] { return now; }, [zone] { return zone; } });
    }

    QObject context;
    int announced = 0;
};

// All dates here fall in 2026, the year the weekday comments in the schedule cases are based on.
QDateTime utc(int month, int day, int hour, int minute)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute), QTimeZone::utc());
}

TEST_F(AuditScheduleControlsTest, TheTimeStepsWrapAndAreStoredOnlyWhileEditable)
{
    // A weekly frequency keeps the time editable; a frequency of none turns editing off, as the
    // next test shows.
    AuditReportSettings::setFrequency(BackupAuditReportFrequency::weekly);
    struct Case {
        const char* label;
        int hour;
        int minute;
        void (AuditScheduleControlsModel::*step)();
        int expectedHour;
        int expectedMinute;
    };
    // Hours wrap between 23 and 0. Minutes move in quarter hours and wrap within the hour without
    // changing it: 45 up gives 0, and 0 down gives 45, with the hour staying at 5.
    const std::vector<Case> cases {
        { "hour 23 up", 23, 0, &AuditScheduleControlsModel::incrementHour, 0, 0 },
        { "hour 0 down", 0, 0, &AuditScheduleControlsModel::decrementHour, 23, 0 },
        { "minute 45 up keeps the hour", 5, 45, &AuditScheduleControlsModel::incrementMinute, 5, 0 },
        { "minute 0 down keeps the hour", 5, 0, &AuditScheduleControlsModel::decrementMinute, 5, 45 },
        { "minute 15 down", 5, 15, &AuditScheduleControlsModel::decrementMinute, 5, 0 },
        { "minute 7 up", 5, 7, &AuditScheduleControlsModel::incrementMinute, 5, 0 },
        { "minute 7 down", 5, 7, &AuditScheduleControlsModel::decrementMinute, 5, 30 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AuditReportSettings::setHour(c.hour);
        AuditReportSettings::setMinute(c.minute);
        const std::unique_ptr<AuditScheduleControlsModel> controls = model(utc(3, 4, 10, 0));
        controls->setBackupSchedulerActive(true);
        // Resets the count so that only the announcements from this case's step are counted.
        announced = 0;
        (controls.get()->*c.step)();
        EXPECT_EQ(AuditReportSettings::hour(), c.expectedHour);
        EXPECT_EQ(AuditReportSettings::minute(), c.expectedMinute);
        EXPECT_EQ(announced, 1);

        // Backups on demand: nothing moves.
        controls->setBackupSchedulerActive(false);
        (controls.get()->*c.step)();
        EXPECT_EQ(AuditReportSettings::hour(), c.expectedHour);
        EXPECT_EQ(AuditReportSettings::minute(), c.expectedMinute);
        EXPECT_EQ(announced, 1);
    }
    // The last case left the stored time at 5:30, and a fresh model shows it zero-padded, as "05"
    // and "30".
    EXPECT_EQ(model(utc(3, 4, 10, 0))->hourText(), QStringLiteral("05"));
    EXPECT_EQ(model(utc(3, 4, 10, 0))->minuteText(), QStringLiteral("30"));
}

TEST_F(AuditScheduleControlsTest, TheNextRunLineShowsOnlyForAnActiveScheduleAndADateStyle)
{
    const std::unique_ptr<AuditScheduleControlsModel> controls = model(utc(3, 4, 10, 0));
    controls->setDateFormatKey(QStringLiteral("YMD"));
    controls->setBackupSchedulerActive(true);
    controls->setFrequency(BackupAuditReportFrequency::weekly);
    EXPECT_FALSE(controls->showsNextRun()) << "audit reports are not enabled";
    AuditReportSettings::setEnabled(true);
    // Enabling audit reports in storage is not enough; the model only sees it after
    // loadAuditReportSettings.
    controls->loadAuditReportSettings();
    EXPECT_TRUE(controls->showsNextRun());
    // An empty date format key also hides the line, even while the schedule is active.
    controls->setDateFormatKey(QString());
    EXPECT_FALSE(controls->showsNextRun());

    // Choosing none in the control stores it, shows a dash instead of a date, and turns off time
    // editing.
    controls->setFrequency(BackupAuditReportFrequency::none);
    EXPECT_EQ(controls->nextRunText(), QStringLiteral("—"));
    EXPECT_FALSE(controls->isTimeEditable());
    EXPECT_EQ(AuditReportSettings::frequency(), BackupAuditReportFrequency::none);

    // The control still says weekly while the stored frequency is none: no date to show.
    controls->setFrequency(BackupAuditReportFrequency::weekly);
    AuditReportSettings::setFrequency(BackupAuditReportFrequency::none);
    // The text follows the stored frequency, not the control's, so it still shows a dash.
    EXPECT_EQ(controls->nextRunText(), QStringLiteral("—"));
}

// For each schedule the helper checks once a minute from now on; the first check that finds the audit due must fall
// on the date the schedule screen shows as "Next Scheduled:".
TEST_F(AuditScheduleControlsTest, NextScheduledIsWhereTheHelpersDueCheckFirstTurnsTrue)
{
    // The assertion makes a missing time zone database fail the test, instead of running the
    // Berlin cases in some other zone.
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const auto local = [&berlin](int month, int day, int hour, int minute) {
        return QDateTime(QDate(2026, month, day), QTime(hour, minute), berlin);
    };
    // The weekday is numbered from Sunday as 1: Monday 2 March is 2, Wednesday 4 March is 4, and
    // the Berlin cases use 1 for Sundays such as 22 March.
    struct Case {
        const char* label;
        BackupAuditReportFrequency frequency;
        int weekday;
        int hour;
        int minute;
        std::optional<QDateTime> lastRun;
        QDateTime now;
        QTimeZone zone;
        QDateTime expected;
    };
    // 4 March 2026 is a Wednesday; 2 March a Monday.
    const std::vector<Case> cases {
        { "weekly, served last Monday", BackupAuditReportFrequency::weekly, 2, 3, 15, utc(3, 2, 3, 20),
            utc(3, 4, 10, 30), QTimeZone::utc(), utc(3, 9, 3, 15) },
        { "weekly, later today", BackupAuditReportFrequency::weekly, 4, 2, 0, utc(2, 25, 2, 10), utc(3, 4, 1, 0),
            QTimeZone::utc(), utc(3, 4, 2, 0) },
        { "weekly, never run, on the day before its time", BackupAuditReportFrequency::weekly, 4, 14, 45, std::nullopt,
            utc(3, 4, 9, 0), QTimeZone::utc(), utc(3, 4, 14, 45) },
        { "every two weeks, served this Monday", BackupAuditReportFrequency::biweekly, 2, 2, 0, utc(3, 2, 2, 10),
            utc(3, 4, 10, 0), QTimeZone::utc(), utc(3, 16, 2, 0) },
        { "every two weeks, served two Mondays ago", BackupAuditReportFrequency::biweekly, 2, 2, 0, utc(2, 23, 2, 10),
            utc(3, 4, 10, 0), QTimeZone::utc(), utc(3, 9, 2, 0) },
        { "monthly, served this month", BackupAuditReportFrequency::monthly, 2, 2, 0, utc(3, 2, 2, 5),
            utc(3, 10, 12, 0), QTimeZone::utc(), utc(4, 6, 2, 0) },
        { "weekly in Berlin, the slot skipped by the spring change", BackupAuditReportFrequency::weekly, 1, 2, 30,
            local(3, 22, 2, 35), local(3, 25, 12, 0), berlin, local(3, 29, 3, 0) },
        { "weekly in Berlin, the slot that occurs twice in autumn", BackupAuditReportFrequency::weekly, 1, 2, 30,
            local(10, 18, 2, 35), local(10, 21, 12, 0), berlin, utc(10, 25, 0, 30) },
        { "monthly in Berlin across the spring change", BackupAuditReportFrequency::monthly, 1, 9, 0,
            local(3, 1, 9, 10), local(3, 20, 12, 0), berlin, local(4, 5, 9, 0) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SharedDefaults& defaults = AuditReportSettings::defaults();
        // Writes every key the evaluator reads for each case, with the backup scheduler in daily
        // mode. lastRunAt is passed in a separate list and is written below only when the case has
        // one.
        defaults.apply(
            { { Keys::enabled, true }, { Keys::frequency, c.frequency.rawValue() }, { Keys::weekday, c.weekday },
                { Keys::hour, c.hour }, { Keys::minute, c.minute }, { Keys::generationInProgress, false },
                { SchedulerPreferenceKeys::mode, SchedulerPreferenceKeys::modeDaily } },
            { Keys::lastRunAt });
        if (c.lastRun)
            defaults.setValue(Keys::lastRunAt, *c.lastRun);

        const std::unique_ptr<AuditScheduleControlsModel> controls = model(c.now, c.zone);
        controls->setBackupSchedulerActive(true);
        controls->setDateFormatKey(QStringLiteral("YMD"));
        // The date the schedule screen would show; every case has an active, enabled schedule, so
        // a date must be present.
        const std::optional<QDateTime> shown = controls->nextRunDate();
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, c.expected) << shown->toUTC().toString(Qt::ISODate).toStdString();
        // The shown text must be the expected date formatted with the same "YMD" formatter that
        // the model uses.
        EXPECT_EQ(controls->nextRunText(), makeDateFormatter(QStringLiteral("YMD")).format(c.expected));

        std::optional<QDateTime> firstDue;
        // Simulates the helper checking once a minute, from the case's now until two days after
        // the expected date. Every now is on a whole minute, so a check falls exactly on each
        // slot; the first check found due must be the shown date.
        for (QDateTime check = c.now; check <= c.expected.addDays(2) && !firstDue; check = check.addSecs(60)) {
            if (helper::AuditReportScheduleEvaluator::isDue(
                    check, defaults, helper::AuditReportScheduleEvaluator::applicationCatchUp, c.zone))
                firstDue = check;
        }
        ASSERT_TRUE(firstDue);
        EXPECT_EQ(*firstDue, *shown) << firstDue->toUTC().toString(Qt::ISODate).toStdString();
    }
}

} // namespace
} // namespace tarnwick::test
