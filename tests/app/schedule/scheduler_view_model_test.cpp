// The schedule model: what it reads from the "scheduler." keys, its steppers, what it writes, and how it installs
// and removes a schedule through the helper's login item, with the login item, the helper's notification, the
// toasts and the two debounces standing in.

#include "scheduler_test_support.h"

#include "core/scheduler/next_backup_date_provider.h"
#include "core/scheduler/scheduler_preference_keys.h"
#include "helper/backup_schedule_due_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

using Keys = SchedulerPreferenceKeys;

// Fixture for the schedule model over one rig. Cases that need several models make a fresh rig
// each, whose preferences go to a file of their own.
class SchedulerViewModelTest : public TempEnvironmentTest {
protected:
    std::unique_ptr<SchedulerViewModel> made(const QVariantMap& stored = {})
    {
        // Stores the keys, makes the model and waits up to five seconds for its first login item
        // query, then a little longer for that refresh to end. A timeout fails the test, but the
        // model is still returned.
        rig.defaults.apply(stored);
        std::unique_ptr<SchedulerViewModel> model = rig.model();
        // The refresh at creation asks the login item once.
        EXPECT_TRUE(QTest::qWaitFor([this] { return rig.loginItem->statusQueries >= 1; }, 5000));
        QTest::qWait(10);
        return model;
    }

    // Picks a mode on the screen and waits until its apply has ended.
    void pick(SchedulerViewModel& model, const QString& mode)
    {
        // The apply can end after pickMode returns, so the wait keeps the next step from
        // overlapping it.
        model.pickMode(mode);
        ASSERT_TRUE(SchedulerRig::waitUntilSettled(model));
    }

    SchedulerRig rig { env };
};

TEST_F(SchedulerViewModelTest, CreationReadsTheStoredScheduleWithItsDefaultsAndClamps)
{
    // Expected mode, count (both committed and input), unit, time and weekday after the stored
    // keys are read.
    struct Case {
        const char* label;
        QVariantMap stored;
        QString mode;
        QString count;
        QString unit;
        int hour;
        int minute;
        int weekday;
    };
    // The defaults are On-Demand, a count of 30 minutes, 02:00 and weekday 1. Minute counts are
    // held to 30 to 55 and hour counts to 2 to 12. A count that is not a number stays as stored,
    // and an empty unit is clamped as minutes, so 70 becomes 55 with the unit left empty.
    const std::vector<Case> cases {
        { "nothing stored", {}, QStringLiteral("On-Demand"), QStringLiteral("30"), QStringLiteral("minutes"), 2, 0, 1 },
        { "a full weekly schedule",
            { { Keys::mode, QStringLiteral("Weekly") }, { Keys::hour, 7 }, { Keys::minute, 5 }, { Keys::weekday, 6 } },
            QStringLiteral("Weekly"), QStringLiteral("30"), QStringLiteral("minutes"), 7, 5, 6 },
        { "90 minutes is clamped to 55",
            { { Keys::customMinutes, QStringLiteral("90") }, { Keys::customUnit, QStringLiteral("minutes") } },
            QStringLiteral("On-Demand"), QStringLiteral("55"), QStringLiteral("minutes"), 2, 0, 1 },
        { "1 hour is clamped to 2",
            { { Keys::customMinutes, QStringLiteral("1") }, { Keys::customUnit, QStringLiteral("hours") } },
            QStringLiteral("On-Demand"), QStringLiteral("2"), QStringLiteral("hours"), 2, 0, 1 },
        { "0 minutes is clamped to 30", { { Keys::customMinutes, QStringLiteral("0") } }, QStringLiteral("On-Demand"),
            QStringLiteral("30"), QStringLiteral("minutes"), 2, 0, 1 },
        { "letters stay as they are", { { Keys::customMinutes, QStringLiteral("soon") } }, QStringLiteral("On-Demand"),
            QStringLiteral("soon"), QStringLiteral("minutes"), 2, 0, 1 },
        { "a leading plus within the bounds keeps its sign", { { Keys::customMinutes, QStringLiteral("+40") } },
            QStringLiteral("On-Demand"), QStringLiteral("+40"), QStringLiteral("minutes"), 2, 0, 1 },
        { "an empty count is the default", { { Keys::customMinutes, QString() } }, QStringLiteral("On-Demand"),
            QStringLiteral("30"), QStringLiteral("minutes"), 2, 0, 1 },
        { "an empty unit stays empty and counts minutes",
            { { Keys::customUnit, QString() }, { Keys::customMinutes, QStringLiteral("70") } },
            QStringLiteral("On-Demand"), QStringLiteral("55"), QString(), 2, 0, 1 },
        { "a mode differing in letter case is On-Demand", { { Keys::mode, QStringLiteral("daily") } },
            QStringLiteral("On-Demand"), QStringLiteral("30"), QStringLiteral("minutes"), 2, 0, 1 },
        { "an hour stored as text counts as absent",
            { { Keys::hour, QStringLiteral("9") }, { Keys::minute, QStringLiteral("15") } },
            QStringLiteral("On-Demand"), QStringLiteral("30"), QStringLiteral("minutes"), 2, 0, 1 },
        { "weekday 0 reads as Sunday", { { Keys::weekday, 0 } }, QStringLiteral("On-Demand"), QStringLiteral("30"),
            QStringLiteral("minutes"), 2, 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh rig per case, so no preference from one case leaks into the next.
        SchedulerRig fresh(env);
        fresh.defaults.apply(c.stored);
        const std::unique_ptr<SchedulerViewModel> model = fresh.model();
        EXPECT_EQ(model->selectedModeRawValue(), c.mode);
        EXPECT_EQ(model->customMinutes(), c.count);
        EXPECT_EQ(model->customMinutesInput(), c.count);
        EXPECT_EQ(model->customUnit(), c.unit);
        EXPECT_EQ(model->scheduledTime(), QTime(c.hour, c.minute));
        EXPECT_EQ(model->selectedWeekday(), c.weekday);
        // A newly read schedule is never reported installed, and no status is shown.
        EXPECT_FALSE(model->isInstalled());
        EXPECT_TRUE(model->statusMessage().isEmpty());
        // Nothing is written back.
        EXPECT_EQ(fresh.defaults.dictionaryRepresentation(), c.stored);
        // Processes queued events while the model still exists, before it is destroyed at the end
        // of the iteration.
        QTest::qWait(10);
    }
}

TEST_F(SchedulerViewModelTest, TheCustomIntervalSteppersWrapWithinTheirUnit)
{
    struct Case {
        const char* label;
        QString unit;
        QString input;
        bool up;
        QString expected;
    };
    // Minutes step by 5 within 30 to 55 and hours by 1 within 2 to 12, wrapping at each end. Input
    // that is not a number goes to the unit's minimum in either direction, and an unknown unit
    // such as days steps as minutes.
    const std::vector<Case> cases {
        { "30 up", QStringLiteral("minutes"), QStringLiteral("30"), true, QStringLiteral("35") },
        { "55 up wraps", QStringLiteral("minutes"), QStringLiteral("55"), true, QStringLiteral("30") },
        { "30 down wraps", QStringLiteral("minutes"), QStringLiteral("30"), false, QStringLiteral("55") },
        { "12 hours up wraps", QStringLiteral("hours"), QStringLiteral("12"), true, QStringLiteral("2") },
        { "2 hours down wraps", QStringLiteral("hours"), QStringLiteral("2"), false, QStringLiteral("12") },
        { "letters up give the minimum", QStringLiteral("minutes"), QStringLiteral("soon"), true,
            QStringLiteral("30") },
        { "letters down give the minimum", QStringLiteral("hours"), QStringLiteral("soon"), false,
            QStringLiteral("2") },
        { "empty gives the minimum", QStringLiteral("hours"), QString(), true, QStringLiteral("2") },
        { "days step as minutes", QStringLiteral("days"), QStringLiteral("40"), true, QStringLiteral("45") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SchedulerRig fresh(env);
        fresh.defaults.apply({ { Keys::customUnit, c.unit }, { Keys::customMinutes, c.input } });
        const std::unique_ptr<SchedulerViewModel> model = fresh.model();
        // The committed count before the step, used to check that stepping changes only the input.
        const QString committed = model->customMinutes();
        c.up ? model->incrementCustomInterval() : model->decrementCustomInterval();
        EXPECT_EQ(model->customMinutesInput(), c.expected);
        EXPECT_EQ(model->customMinutes(), committed) << "only the auto-apply commits the input";
        QTest::qWait(10);
    }
}

TEST_F(SchedulerViewModelTest, SwitchingTheUnitResetsOnlyTheInput)
{
    const std::unique_ptr<SchedulerViewModel> model = made({ { Keys::customMinutes, QStringLiteral("45") } });
    // A new unit resets the input to that unit's minimum of 2 hours but leaves the committed 45
    // alone.
    model->setCustomUnit(QStringLiteral("hours"));
    EXPECT_EQ(model->customUnit(), QStringLiteral("hours"));
    EXPECT_EQ(model->customMinutesInput(), QStringLiteral("2"));
    EXPECT_EQ(model->customMinutes(), QStringLiteral("45"));
    model->incrementCustomInterval();
    // Setting the unit already in use keeps the stepped input of 3.
    model->setCustomUnit(QStringLiteral("hours"));
    EXPECT_EQ(model->customMinutesInput(), QStringLiteral("3")) << "the same unit again changes nothing";
    model->setCustomUnit(QStringLiteral("minutes"));
    // Back on minutes, the input resets to 30.
    EXPECT_EQ(model->customMinutesInput(), QStringLiteral("30"));
}

TEST_F(SchedulerViewModelTest, TheTimeSteppersChangeOneComponentAndNeverCarry)
{
    struct Case {
        const char* label;
        int hour;
        int minute;
        // The stepper to call, as a pointer to member.
        void (SchedulerViewModel::*step)();
        QTime expected;
    };
    // Hours wrap between 23 and 0 without touching the minute. Minutes move to the next multiple
    // of 5 going up or the previous one going down, so 7 goes up to 10 and 57 goes down to 55.
    // Past 55 or below 0 they wrap within the hour without carrying into it.
    const std::vector<Case> cases {
        { "23 up is 0 on the same day", 23, 10, &SchedulerViewModel::incrementHour, QTime(0, 10) },
        { "0 down is 23", 0, 10, &SchedulerViewModel::decrementHour, QTime(23, 10) },
        { "7 up is the next multiple of 5", 4, 7, &SchedulerViewModel::incrementMinute, QTime(4, 10) },
        { "57 up is 0 and the hour stays", 4, 57, &SchedulerViewModel::incrementMinute, QTime(4, 0) },
        { "57 down is 55", 4, 57, &SchedulerViewModel::decrementMinute, QTime(4, 55) },
        { "0 down is 55 and the hour stays", 4, 0, &SchedulerViewModel::decrementMinute, QTime(4, 55) },
        { "10 down is 5", 4, 10, &SchedulerViewModel::decrementMinute, QTime(4, 5) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SchedulerRig fresh(env);
        fresh.defaults.apply({ { Keys::hour, c.hour }, { Keys::minute, c.minute } });
        const std::unique_ptr<SchedulerViewModel> model = fresh.model();
        (model.get()->*c.step)();
        EXPECT_EQ(model->scheduledTime(), c.expected);
        QTest::qWait(10);
    }
}

// On the days the local clock springs forward or falls back, the stored time is still the one shown, stepped
// through and saved; only the next run resolves a skipped time (to the hour after) or a repeated one.
TEST_F(SchedulerViewModelTest, TheStoredTimeRoundTripsOnTheDaysTheClocksChange)
{
    struct Case {
        const char* zone;
        QDate day;
        int hour;
        int minute;
        QTime nextRun;
    };
    const std::vector<Case> cases {
        { "Europe/Berlin", QDate(2026, 3, 29), 2, 30, QTime(3, 30) },
        { "Europe/Berlin", QDate(2026, 10, 25), 2, 30, QTime(2, 30) },
        { "America/New_York", QDate(2026, 3, 8), 2, 0, QTime(3, 0) },
        { "America/New_York", QDate(2026, 11, 1), 1, 30, QTime(1, 30) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.zone), c.day.toString(Qt::ISODate)).toStdString());
        // The local zone is set before the rig and model are made, and the clock sits at 00:10 on
        // the day of the change, before the change happens.
        env.set("TZ", c.zone);
        const QTimeZone zone(c.zone);
        SchedulerRig fresh(env);
        fresh.now = QDateTime(c.day, QTime(0, 10), zone);
        fresh.defaults.apply(
            { { Keys::mode, QStringLiteral("Daily") }, { Keys::hour, c.hour }, { Keys::minute, c.minute } });
        const std::unique_ptr<SchedulerViewModel> model = fresh.model();
        // The two-digit hour text, which the display is expected to keep through the steps.
        const QString hour = QString::asprintf("%02d", c.hour);
        EXPECT_EQ(model->hourText(), hour);
        EXPECT_EQ(model->minuteText(), QString::asprintf("%02d", c.minute));
        // The calendar form keeps the stored hour and minute even when that hour is skipped or
        // repeated locally.
        EXPECT_EQ(SchedulerViewModel::describe(model->calendarForm()),
            QStringLiteral("[\"Hour\": %1, \"Minute\": %2]").arg(c.hour).arg(c.minute));

        // The hour steppers leave the hour and come back into it.
        model->incrementHour();
        model->decrementHour();
        EXPECT_EQ(model->hourText(), hour);
        model->decrementHour();
        model->incrementHour();
        EXPECT_EQ(model->hourText(), hour);

        // Saving writes back the stored values unchanged.
        model->saveSettings();
        EXPECT_EQ(fresh.defaults.wholeNumber(Keys::hour), c.hour);
        EXPECT_EQ(fresh.defaults.wholeNumber(Keys::minute), c.minute);
        // The next run is worked out from the saved preferences and the fixed clock in the same
        // zone. In Berlin a skipped 02:30 becomes 03:30, and a repeated 02:30 stays 02:30.
        const std::optional<QDateTime> next = NextBackupDateProvider::nextBackupDate(fresh.defaults, fresh.now, zone);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->toTimeZone(zone).date(), c.day);
        EXPECT_EQ(next->toTimeZone(zone).time(), c.nextRun);
        QTest::qWait(10);
    }
}

TEST_F(SchedulerViewModelTest, IntervalSecondsFollowsTheModeAndOnlyAWholeCountOfAtLeastOne)
{
    // One model serves all cases, and each case changes only the selected mode.
    const std::unique_ptr<SchedulerViewModel> model = made();
    struct Case {
        const char* label;
        SchedulerMode mode;
        std::optional<QString> count;
        std::optional<QString> unit;
        std::optional<qint64> seconds;
    };
    // A count or unit of nullopt means the model's committed one, 30 minutes here, so that case
    // gives 30 × 60 = 1800. Custom multiplies the count by its unit: 45 minutes is 2700, 3 hours
    // is 10800 and 2 days is 2 × 86400 = 172800. Counts of zero, below zero, letters or fractions
    // give no interval, and On-Demand never has one. Hourly, Daily and Weekly ignore the count.
    const std::vector<Case> cases {
        { "On-Demand", SchedulerMode::onDemand, QStringLiteral("45"), std::nullopt, std::nullopt },
        { "Hourly", SchedulerMode::hourly, QStringLiteral("soon"), std::nullopt, 3600 },
        { "Daily", SchedulerMode::daily, std::nullopt, std::nullopt, 86400 },
        { "Weekly ignores the count", SchedulerMode::weekly, QStringLiteral("0"), std::nullopt, 604800 },
        { "45 minutes", SchedulerMode::custom, QStringLiteral("45"), QStringLiteral("minutes"), 2700 },
        { "3 hours", SchedulerMode::custom, QStringLiteral("3"), QStringLiteral("hours"), 10800 },
        { "2 days", SchedulerMode::custom, QStringLiteral("2"), QStringLiteral("days"), 172800 },
        { "the committed count in its unit", SchedulerMode::custom, std::nullopt, std::nullopt, 1800 },
        { "0", SchedulerMode::custom, QStringLiteral("0"), std::nullopt, std::nullopt },
        { "negative", SchedulerMode::custom, QStringLiteral("-3"), std::nullopt, std::nullopt },
        { "letters", SchedulerMode::custom, QStringLiteral("soon"), std::nullopt, std::nullopt },
        { "a fraction", SchedulerMode::custom, QStringLiteral("2.5"), std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        model->setSelectedMode(c.mode);
        EXPECT_EQ(model->intervalSeconds(c.count, c.unit), c.seconds);
    }
}

TEST_F(SchedulerViewModelTest, SavingWritesTheCommittedCountNotTheInput)
{
    // The hour and minute come from the stored keys, and the other values are set on the model
    // before saving.
    const std::unique_ptr<SchedulerViewModel> model = made({ { Keys::hour, 9 }, { Keys::minute, 45 } });
    model->setSelectedMode(SchedulerMode::weekly);
    model->setSelectedWeekday(3);
    model->setRunAtLoad(true);
    // Steps the input to 35 without committing it, so the saved count stays 30.
    model->incrementCustomInterval();
    model->saveSettings();
    const QVariantMap expected { { Keys::mode, QStringLiteral("Weekly") },
        { Keys::customMinutes, QStringLiteral("30") }, { Keys::weekday, 3 },
        { Keys::customUnit, QStringLiteral("minutes") }, { Keys::runAtLoad, true }, { Keys::hour, 9 },
        { Keys::minute, 45 } };
    // A second reader over the same file checks what reached the disk, not the rig's copy in
    // memory.
    SharedDefaults reread(rig.defaults.filePath());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // Values are compared as text, and the two checks below pin down the stored types.
        EXPECT_EQ(reread.value(it.key()).toString(), it.value().toString());
    }
    EXPECT_EQ(reread.value(Keys::weekday).typeId(), QMetaType::LongLong);
    EXPECT_EQ(reread.value(Keys::runAtLoad).typeId(), QMetaType::Bool);
    EXPECT_EQ(rig.helperNotifications, 0) << "saving tells nobody";
}

TEST_F(SchedulerViewModelTest, EachModeIsInstalledInItsFormThroughTheHelpersLoginItem)
{
    struct Case {
        const char* label;
        QString mode;
        QVariantMap stored;
        QString status;
    };
    // Calendar modes install the hour and minute, with the weekday added for Weekly. Interval
    // modes install seconds, so 45 minutes gives 2700 and 3 hours gives 10800.
    const std::vector<Case> cases {
        { "Daily at 02:00", QStringLiteral("Daily"), {},
            QStringLiteral("Installed (calendar = [\"Hour\": 2, \"Minute\": 0]).") },
        { "Weekly adds the weekday", QStringLiteral("Weekly"),
            { { Keys::weekday, 4 }, { Keys::hour, 7 }, { Keys::minute, 5 } },
            QStringLiteral("Installed (calendar = [\"Hour\": 7, \"Minute\": 5, \"Weekday\": 4]).") },
        { "Hourly", QStringLiteral("Hourly"), {}, QStringLiteral("Installed (interval = 3600 sec).") },
        { "Custom, 45 minutes", QStringLiteral("Custom"), { { Keys::customMinutes, QStringLiteral("45") } },
            QStringLiteral("Installed (interval = 2700 sec).") },
        { "Custom, 3 hours", QStringLiteral("Custom"),
            { { Keys::customMinutes, QStringLiteral("3") }, { Keys::customUnit, QStringLiteral("hours") } },
            QStringLiteral("Installed (interval = 10800 sec).") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SchedulerRig fresh(env);
        fresh.defaults.apply(c.stored);
        const std::unique_ptr<SchedulerViewModel> model = fresh.model();
        // Waits for the refresh at creation so that its status changes are not recorded below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.loginItem->statusQueries >= 1; }, 5000));
        QTest::qWait(10);
        QStringList statuses;
        // Collects every status text in order from here on.
        QObject::connect(model.get(), &SchedulerViewModel::statusMessageChanged, model.get(),
            [&] { statuses.append(model->statusMessage()); });
        model->pickMode(c.mode);
        ASSERT_TRUE(SchedulerRig::waitUntilSettled(*model));
        EXPECT_EQ(statuses, (QStringList { QStringLiteral("Installing..."), c.status }));
        EXPECT_TRUE(model->isInstalled());
        EXPECT_EQ(fresh.loginItem->switches, QList<bool> { true });
        // The toast callback records the message, the outcome and the duration, joined by bars.
        EXPECT_EQ(fresh.toasts,
            QStringList { QStringLiteral("Frequency changed to ") + c.mode + QStringLiteral("|success|2.5") });
        // Told once when the mode was saved and once when the install ended.
        EXPECT_EQ(fresh.helperNotifications, 2);
        EXPECT_EQ(fresh.defaults.stringValue(Keys::mode), c.mode);
        EXPECT_TRUE(fresh.log.contains(QStringLiteral("[Scheduler] install succeeded. Helper configured.")));
    }
}

TEST_F(SchedulerViewModelTest, OnDemandRemovesTheScheduleAndClearsTheCatchUp)
{
    // The catch-up starts on, from the stored preferences.
    const std::unique_ptr<SchedulerViewModel> model = made({ { Keys::runAtLoad, true } });
    // Installs first, so the switch to On-Demand has something to remove.
    pick(*model, QStringLiteral("Hourly"));
    ASSERT_TRUE(model->runAtLoad());
    // The legacy agent is set only after the install, so only the uninstall finds it and removes
    // it.
    rig.legacyAgent = QStringLiteral("/home/u/.config/LaunchAgents/com.quorvane.Tarnwick.backup.plist");
    QStringList statuses;
    QObject::connect(model.get(), &SchedulerViewModel::statusMessageChanged, model.get(),
        [&] { statuses.append(model->statusMessage()); });
    model->pickMode(QStringLiteral("On-Demand"));
    // The catch-up is already cleared when the pick returns, before the uninstall has ended.
    EXPECT_FALSE(model->runAtLoad());
    ASSERT_TRUE(SchedulerRig::waitUntilSettled(*model));
    EXPECT_EQ(statuses, (QStringList { QStringLiteral("Uninstalling..."), QStringLiteral("Uninstalled.") }));
    EXPECT_FALSE(model->isInstalled());
    // One switch on from the Hourly install, then one off.
    EXPECT_EQ(rig.loginItem->switches, (QList<bool> { true, false }));
    EXPECT_FALSE(rig.legacyAgent.has_value()) << "the legacy launch agent is removed";
    EXPECT_TRUE(rig.log.contains(QStringLiteral("[Scheduler] uninstall succeeded. Legacy cleanup performed.")));
}

TEST_F(SchedulerViewModelTest, ALegacyAgentThatCannotBeRemovedFailsTheInstall)
{
    const std::unique_ptr<SchedulerViewModel> model = made();
    rig.legacyAgent = QStringLiteral("/home/u/.config/LaunchAgents/com.quorvane.Tarnwick.backup.plist");
    // With an error set and the agent present, each removal throws and the agent stays.
    rig.legacyRemovalError = QStringLiteral("Permission denied");
    pick(*model, QStringLiteral("Daily"));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Install failed: Permission denied"));
    EXPECT_FALSE(model->isInstalled());
    // Only saving the mode notified the helper; the failed install did not add the second
    // notification that a successful one gives.
    EXPECT_EQ(rig.helperNotifications, 1) << "the helper is not told a second time";

    // The agent is still there, so the uninstall fails with the same message.
    pick(*model, QStringLiteral("On-Demand"));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Uninstall failed: Permission denied"));
}

TEST_F(SchedulerViewModelTest, APickDuringAnApplySavesAndTellsButInstallsNothing)
{
    const std::unique_ptr<SchedulerViewModel> model = made();
    // Holds the first apply inside the legacy agent check, so the second pick arrives while that
    // apply is under way.
    rig.legacyWorkHeld->store(true);
    model->pickMode(QStringLiteral("Daily"));
    model->pickMode(QStringLiteral("Weekly"));
    EXPECT_TRUE(model->autoActionInProgress());
    // The second pick is saved and notified at once, making one notification for each pick.
    EXPECT_EQ(rig.defaults.stringValue(Keys::mode), QStringLiteral("Weekly"));
    EXPECT_EQ(rig.helperNotifications, 2);
    rig.legacyWorkHeld->store(false);
    ASSERT_TRUE(SchedulerRig::waitUntilSettled(*model));
    // Only the first apply ran to the end, so there is one toast and the Daily status.
    EXPECT_EQ(rig.toasts.size(), 1);
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Installed (calendar = [\"Hour\": 2, \"Minute\": 0])."))
        << "the first apply's";

    // A status refresh while an apply runs changes nothing either.
    rig.legacyWorkHeld->store(true);
    model->pickMode(QStringLiteral("Hourly"));
    // Counted after the pick, so any query the refresh made would show up.
    const int queries = rig.loginItem->statusQueries;
    model->refreshStatus();
    rig.legacyWorkHeld->store(false);
    ASSERT_TRUE(SchedulerRig::waitUntilSettled(*model));
    QTest::qWait(20);
    EXPECT_EQ(rig.loginItem->statusQueries, queries);
}

// A custom count the helper reads as no interval: the model installs nothing (no login item, no "Installed" text,
// no success toast) and says why on the screen; the helper never finds that schedule due either.
TEST_F(SchedulerViewModelTest, ACustomCountWithoutAnIntervalInstallsNothingAndTheHelperNeverRunsIt)
{
    // A fixed time in UTC from which the helper's due check is asked.
    const QDateTime noon(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
    // Letters, a fraction and a count with a leading space all lack an interval.
    for (const QString& count : { QStringLiteral("soon"), QStringLiteral("2.5"), QStringLiteral(" 40") }) {
        SCOPED_TRACE(count.toStdString());
        SchedulerRig fresh(env);
        // The count is stored without a unit, so it is read as minutes.
        fresh.defaults.apply({ { Keys::customMinutes, count } });
        const std::unique_ptr<SchedulerViewModel> model = fresh.model();
        ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.loginItem->statusQueries >= 1; }, 5000));
        QTest::qWait(10);
        model->pickMode(QStringLiteral("Custom"));
        ASSERT_TRUE(SchedulerRig::waitUntilSettled(*model));
        EXPECT_FALSE(model->isInstalled());
        EXPECT_TRUE(fresh.loginItem->switches.isEmpty());
        EXPECT_TRUE(fresh.toasts.isEmpty());
        EXPECT_EQ(model->statusMessage(), SchedulerViewModel::unusableCustomIntervalText);
        EXPECT_EQ(model->customIntervalProblem(), SchedulerViewModel::unusableCustomIntervalText);

        // What the screen saved is what the helper reads.
        EXPECT_EQ(fresh.defaults.stringValue(Keys::mode), QStringLiteral("Custom"));
        EXPECT_EQ(fresh.defaults.stringValue(Keys::customMinutes), count);
        // At noon, a minute later and forty days later, the schedule is never due.
        for (const QDateTime& now : { noon, noon.addSecs(60), noon.addDays(40) }) {
            EXPECT_FALSE(helper::BackupScheduleDueCheck::isBackupDue(
                QStringLiteral("Custom"), fresh.defaults, now, QTimeZone::utc()));
        }

        // A login item registered earlier does not make it an installed schedule.
        fresh.loginItem->enabled = true;
        model->refreshStatus();
        QTest::qWait(20);
        EXPECT_FALSE(model->isInstalled());

        // Stepping the count repairs it; the screen stops complaining once it is applied.
        model->incrementCustomInterval();
        // A step from a count that is not a number gives the minimum of 30, and firing the
        // debounce commits it and starts the apply.
        ASSERT_TRUE(SchedulerRig::fire(*fresh.customIntervalDebounce));
        ASSERT_TRUE(SchedulerRig::waitUntilSettled(*model));
        QTest::qWait(20);
        EXPECT_EQ(model->customMinutes(), QStringLiteral("30"));
        EXPECT_TRUE(model->customIntervalProblem().isEmpty());
        // With a committed 30 minutes, the helper finds the schedule due at noon.
        EXPECT_TRUE(helper::BackupScheduleDueCheck::isBackupDue(
            QStringLiteral("Custom"), fresh.defaults, noon, QTimeZone::utc()));
    }
}

// After a custom count without an interval, the step that repairs it installs the schedule: the helper's autostart
// entry is written, and "Installed" shows only when it was.
TEST_F(SchedulerViewModelTest, RepairingTheCustomCountRegistersTheHelperForAutostart)
{
    struct Case {
        const char* label;
        bool helperExists;
        QString status;
    };
    // With the helper file present, the repaired 30 minutes installs as 1800 seconds; without it,
    // the model shows the not-registered text instead of Installed.
    const std::vector<Case> cases {
        { "the helper is there", true, QStringLiteral("Installed (interval = 1800 sec).") },
        { "the helper is missing", false, SchedulerViewModel::helperNotRegisteredText },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own directory, named by its index in the cases.
        const QString helper = env.path(QStringLiteral("%1/bin/tarnwick-helper").arg(&c - cases.data()));
        if (c.helperExists) {
            QDir().mkpath(QFileInfo(helper).path());
            // Copies an executable so that the helper path exists.
            ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), helper));
        }
        SchedulerRig fresh(env);
        // The rig routes the model's login item through this autostart service.
        fresh.autostart.emplace(
            QStringLiteral("com.quorvane.Tarnwick-Helper"), helper, QStringLiteral("Tarnwick Helper"));
        fresh.defaults.apply({ { Keys::customMinutes, QStringLiteral("soon") } });
        const std::unique_ptr<SchedulerViewModel> model = fresh.model();
        QTest::qWait(20);
        model->pickMode(QStringLiteral("Custom"));
        ASSERT_TRUE(SchedulerRig::waitUntilSettled(*model));
        // The unusable count installed nothing, so no autostart file was written.
        ASSERT_FALSE(QFile::exists(fresh.autostart->autostartFile()));

        model->incrementCustomInterval();
        ASSERT_TRUE(SchedulerRig::fire(*fresh.customIntervalDebounce));
        // Waits for the status of the apply the fire started, and prints the last status on a
        // timeout.
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->statusMessage() == c.status; }, 5000))
            << model->statusMessage().toStdString();
        EXPECT_EQ(model->isInstalled(), c.helperExists);
        EXPECT_EQ(QFile::exists(fresh.autostart->autostartFile()), c.helperExists);
        EXPECT_EQ(fresh.autostart->status() == LoginItemService::Status::enabled, c.helperExists);
        // Unregisters so the next case starts with no autostart entry.
        fresh.autostart->setRegistered(false);
    }
}

TEST_F(SchedulerViewModelTest, TheCustomIntervalIsAppliedOnceTheStepsHaveSettled)
{
    const std::unique_ptr<SchedulerViewModel> model = made();
    pick(*model, QStringLiteral("Custom"));
    EXPECT_FALSE(rig.customIntervalDebounce->pending) << "the input already showed the committed count";

    // Three steps take the input from 30 to 35, then 40, then back to 35. Each step triggers the
    // debounce, but none commits.
    model->incrementCustomInterval();
    model->incrementCustomInterval();
    model->decrementCustomInterval();
    EXPECT_EQ(rig.customIntervalDebounce->triggers, 3);
    EXPECT_EQ(model->customMinutes(), QStringLiteral("30"));
    EXPECT_EQ(rig.defaults.stringValue(Keys::customMinutes), QStringLiteral("30"));

    // One fire commits the last input, 35, and installs 35 × 60 = 2100 seconds.
    ASSERT_TRUE(SchedulerRig::fire(*rig.customIntervalDebounce));
    EXPECT_EQ(model->customMinutes(), QStringLiteral("35"));
    EXPECT_EQ(rig.defaults.stringValue(Keys::customMinutes), QStringLiteral("35"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return model->statusMessage() == QStringLiteral("Installed (interval = 2100 sec)."); }, 5000));
    EXPECT_FALSE(SchedulerRig::fire(*rig.customIntervalDebounce)) << "one install for the burst";
}

TEST_F(SchedulerViewModelTest, TheTimeIsAppliedOnceTheStepsHaveSettledAndOnlyForDailyOrWeekly)
{
    const std::unique_ptr<SchedulerViewModel> model = made();
    pick(*model, QStringLiteral("Hourly"));
    // The step triggers the time debounce even in Hourly, but firing it applies nothing.
    model->incrementHour();
    const int notified = rig.helperNotifications;
    ASSERT_TRUE(SchedulerRig::fire(*rig.timeDebounce));
    EXPECT_EQ(rig.helperNotifications, notified) << "Hourly has no time to apply";
    // The status is still the one from the Hourly install.
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Installed (interval = 3600 sec)."));

    pick(*model, QStringLiteral("Weekly"));
    // The hour was already stepped from 2 to 3 above, so this makes 4, and the minute goes from 0
    // to 5.
    model->incrementHour();
    model->incrementMinute();
    model->setSelectedWeekday(5);
    // The trigger count is never reset: one trigger from the Hourly step and three here.
    EXPECT_EQ(rig.timeDebounce->triggers, 4);
    ASSERT_TRUE(SchedulerRig::fire(*rig.timeDebounce));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return model->statusMessage()
                == QStringLiteral("Installed (calendar = [\"Hour\": 4, \"Minute\": 5, \"Weekday\": 5]).");
        },
        5000));
    EXPECT_EQ(rig.defaults.integerValue(Keys::hour), 4);
    EXPECT_EQ(rig.defaults.integerValue(Keys::weekday), 5);
}

TEST_F(SchedulerViewModelTest, TheStatusFollowsTheLoginItemAndTheSelectedFolders)
{
    // The login item is already on when the model is made, so the first refresh reports the
    // schedule installed.
    rig.loginItem->enabled = true;
    const std::unique_ptr<SchedulerViewModel> model = made(
        { { Keys::mode, QStringLiteral("Daily") }, { QStringLiteral("bookmark:/home/u/Documents"), QByteArray("b") } });
    EXPECT_TRUE(model->isInstalled());
    EXPECT_TRUE(model->hasBackups());

    // The direct switch serves until the first refresh has made the manager; afterwards the manager switches.
    pick(*model, QStringLiteral("On-Demand"));
    // Only one switch, to off, is recorded, because the earlier state was set directly on the
    // fake.
    EXPECT_EQ(rig.loginItem->switches, QList<bool> { false });
    EXPECT_FALSE(rig.loginItem->enabled);
}

TEST_F(SchedulerViewModelTest, APreferenceChangeInTheProcessRefreshesTheStatus)
{
    // Only with this set does the model follow preference changes in the process.
    rig.followsPreferenceChanges = true;
    const std::unique_ptr<SchedulerViewModel> model = made();
    EXPECT_FALSE(model->hasBackups());
    const int queries = rig.loginItem->statusQueries;
    SharedDefaults other(env.path(QStringLiteral("other.json")));
    other.setValue(QStringLiteral("app.launchAtLogin"), true);
    // After this bookmark key is added, the test waits up to five seconds for the model to see
    // folders and expects at least one more login item query.
    rig.defaults.setValue(QStringLiteral("bookmark:google_drive_legacy:/home/u/Photos"), QByteArray("b"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->hasBackups(); }, 5000));
    EXPECT_GT(rig.loginItem->statusQueries, queries);
}

TEST_F(SchedulerViewModelTest, TheCatchUpSwitchIsSavedAndTheHelperTold)
{
    const std::unique_ptr<SchedulerViewModel> model = made();
    // catchUpChanged saves the catch-up, tells the helper once and logs the new value.
    model->setRunAtLoad(true);
    model->catchUpChanged();
    EXPECT_TRUE(rig.defaults.boolValue(Keys::runAtLoad));
    EXPECT_EQ(rig.helperNotifications, 1);
    EXPECT_EQ(rig.log.last(), QStringLiteral("[Scheduler] 'Catch Up' preference updated to true."));
}

TEST_F(SchedulerViewModelTest, FoldersCountForTheActiveVaultOrTheLegacyOne)
{
    struct Case {
        const char* label;
        // An invalid QVariant leaves the active vault key unset, while an empty string stores an
        // empty vault.
        QVariant activeVault;
        QStringList keys;
        bool expected;
    };
    // With no active vault, or an empty one, only keys of the form bookmark: followed by a path
    // with no further colon count. With a vault set, only keys that carry that vault after
    // bookmark: count. Other prefixes never count.
    const std::vector<Case> cases {
        { "nothing stored", QVariant(), {}, false },
        { "no vault, a single-account key", QVariant(), { QStringLiteral("bookmark:/home/u/Documents") }, true },
        { "no vault, a path with a colon", QVariant(), { QStringLiteral("bookmark:/home/u/a:b") }, false },
        { "no vault, another vault's key", QVariant(), { QStringLiteral("bookmark:dropbox_7:/home/u") }, false },
        { "an empty vault is the legacy one", QStringLiteral(""), { QStringLiteral("bookmark:/home/u") }, true },
        { "a vault, its own key", QStringLiteral("box_1"), { QStringLiteral("bookmark:box_1:/home/u") }, true },
        { "a vault, only a single-account key", QStringLiteral("box_1"), { QStringLiteral("bookmark:/home/u") },
            false },
        { "other keys are no folders", QVariant(),
            { QStringLiteral("bookmarkProvider:/home/u"), QStringLiteral("lastBackup:/home/u") }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own preferences file, named by its index.
        SharedDefaults defaults(env.path(QStringLiteral("vault-%1.json").arg(&c - cases.data())));
        if (c.activeVault.isValid())
            defaults.setValue(QStringLiteral("vault.activeVaultUID"), c.activeVault);
        for (const QString& key : c.keys)
            defaults.setValue(key, QByteArray("b"));
        // Called directly on the preferences, with no model.
        EXPECT_EQ(SchedulerViewModel::hasBackupFolders(defaults), c.expected);
    }
}

} // namespace
} // namespace tarnwick::test
