#include "helper/helper_app_delegate.h"
#include "helper/helper_identifiers.h"
#include "helper/helper_menu_bar_controller.h"

#include "app/services/backup_constants.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/reports_store.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include "tests/helper/helper_test_support.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using helper::HelperAppDelegate;
using helper::HelperIdentifiers;
using Keys = SchedulerPreferenceKeys;
using BC = BackupConstants;

namespace {

const QString folderKey = QStringLiteral("bookmark:/home/u/Documents");
// Monday 19 January 2026, 12:00 UTC.
const QDateTime monday(QDate(2026, 1, 19), QTime(12, 0), QTimeZone::utc());

double secondsSince1970(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

class HelperAppDelegateTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        test::useOwnMainAppIdentifier();
        test::usePrivateRuntimeFolder(env);
        helper::HelperMenuBarController::setTrayAvailableForTesting(false);
    }
    void TearDown() override { helper::HelperMenuBarController::setTrayAvailableForTesting(std::nullopt); }

    // In UTC, unless it follows the system's zone as the helper program does.
    std::unique_ptr<HelperAppDelegate> makeDelegate(
        const QString& applicationPath, QStringList arguments = {}, bool systemZone = false)
    {
        HelperAppDelegate::Options options;
        options.arguments = QStringList { QStringLiteral("tarnwick-helper") } + arguments;
        options.environment = QProcessEnvironment::systemEnvironment();
        options.environment.insert(QStringLiteral("TARNWICK_TEST_MARKER"), QStringLiteral("inherited"));
        options.applicationPath = applicationPath;
        if (!systemZone)
            options.timeZone = [] { return QTimeZone::utc(); };
        options.reportsStore = &reports;
        return std::make_unique<HelperAppDelegate>(std::move(options));
    }

    SharedDefaults& defaults() { return *SharedDefaults::appGroup(); }
    void setPreferences(const QVariantMap& values)
    {
        defaults().apply({}, defaults().keys());
        defaults().apply(values);
    }
    // Lets queued deliveries (notifications, status refreshes) run.
    static void settle() { QTest::qWait(50); }

    test::FakeClock clock { monday };
    ReportsStore reports { env.path(QStringLiteral("reports.json")) };
};

// An active hourly schedule with one folder, never run: a backup is due.
QVariantMap backupDue()
{
    return { { Keys::mode, Keys::modeHourly }, { folderKey, QByteArray("b") } };
}

// An active schedule whose backup is not due, with a weekly audit on Mondays at 02:00 that has not run yet.
QVariantMap auditDue()
{
    return { { Keys::mode, Keys::modeHourly }, { folderKey, QByteArray("b") },
        { Keys::lastRunTimestamp, monday.addSecs(-60) }, { QString(BC::auditReportsEnabledKey), true },
        { QString(BC::auditReportsFrequencyKey), QStringLiteral("weekly") }, { QString(BC::auditReportsWeekdayKey), 2 },
        { QString(BC::auditReportsHourKey), 2 }, { QString(BC::auditReportsMinuteKey), 0 } };
}

} // namespace

TEST_F(HelperAppDelegateTest, ScheduleCheckDecisions)
{
    enum class Outcome { nothing, launchBackup, launchAudit, postBackup, postAudit };
    struct Case {
        const char* label;
        QVariantMap preferences;
        bool applicationRunning;
        Outcome expected;
        QString expectedLine; // empty: the check logs nothing
    };
    QVariantMap noFolder = backupDue();
    noFolder.remove(folderKey);
    QVariantMap auditWithFolderMissing = auditDue();
    auditWithFolderMissing.remove(Keys::lastRunTimestamp);
    auditWithFolderMissing.remove(folderKey);
    QVariantMap nothingDue = auditDue();
    nothingDue.insert(QString(BC::auditReportsLastRunAtKey), monday.addSecs(-3600));
    QVariantMap catchUpBeforeTheSlot = auditDue();
    catchUpBeforeTheSlot.insert(Keys::runAtLoad, true);
    catchUpBeforeTheSlot.insert(QString(BC::auditReportsLastRunAtKey), monday.addDays(-14));
    catchUpBeforeTheSlot.insert(QString(BC::auditReportsHourKey), 23);
    QVariantMap onDemand = auditDue();
    onDemand.insert(Keys::mode, QStringLiteral("On-Demand"));
    QVariantMap modeAbsent = backupDue();
    modeAbsent.remove(Keys::mode);

    const std::vector<Case> cases {
        { "mode absent", modeAbsent, false, Outcome::nothing, {} },
        { "on demand: no backup and no audit", onDemand, false, Outcome::nothing, {} },
        { "backup due", backupDue(), false, Outcome::launchBackup,
            QStringLiteral("[Helper] scheduleCheck mode=Hourly decision=runBackup hasBackups=true") },
        { "backup due, application running", backupDue(), true, Outcome::postBackup,
            QStringLiteral("[Helper] scheduleCheck mode=Hourly decision=runBackup hasBackups=true") },
        { "backup due without folders: no audit either", auditWithFolderMissing, false, Outcome::nothing,
            QStringLiteral("[Helper] scheduleCheck mode=Hourly decision=skip hasBackups=false reason=noBackups") },
        { "no folders, nothing due",
            [&] {
                QVariantMap m = nothingDue;
                m.remove(folderKey);
                return m;
            }(),
            false, Outcome::nothing,
            QStringLiteral("[Helper] scheduleCheck mode=Hourly decision=skip hasBackups=false reason=notDue") },
        { "audit due", auditDue(), false, Outcome::launchAudit, {} },
        { "audit due, application running", auditDue(), true, Outcome::postAudit, {} },
        { "nothing due", nothingDue, false, Outcome::nothing,
            QStringLiteral("[Helper] scheduleCheck mode=Hourly decision=skip hasBackups=true reason=notDue") },
        { "a missed audit waits for the slot as the application does, catch-up or not", catchUpBeforeTheSlot, false,
            Outcome::nothing,
            QStringLiteral("[Helper] scheduleCheck mode=Hourly decision=skip hasBackups=true reason=notDue") },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        setPreferences(c.preferences);
        const test::StubApplication stub(env.path(QStringLiteral("case-%1").arg(&c - cases.data())));
        std::optional<test::RunningApplication> running;
        if (c.applicationRunning)
            running.emplace();
        test::PostCounter backupPosts(HelperIdentifiers::runBackupDarwinName());
        test::PostCounter auditPosts(HelperIdentifiers::runAuditReportDarwinName());
        const auto delegate = makeDelegate(stub.path());
        test::HelperLogCapture log;

        delegate->scheduleCheck();

        const bool launches = c.expected == Outcome::launchBackup || c.expected == Outcome::launchAudit;
        if (launches) {
            ASSERT_TRUE(stub.waitForLaunches(1));
        }
        const bool posts = c.expected == Outcome::postBackup || c.expected == Outcome::postAudit;
        if (posts) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return backupPosts.count() + auditPosts.count() > 0; }, 5000));
        }
        settle();

        EXPECT_EQ(backupPosts.count(), c.expected == Outcome::postBackup ? 1 : 0);
        EXPECT_EQ(auditPosts.count(), c.expected == Outcome::postAudit ? 1 : 0);
        const QList<test::StubApplication::Launch> launched = stub.launches();
        ASSERT_EQ(launched.size(), launches ? 1 : 0);
        const QString written = log.text();
        if (c.expectedLine.isEmpty()) {
            EXPECT_FALSE(written.contains(QStringLiteral("scheduleCheck"))) << written.toStdString();
        } else {
            EXPECT_TRUE(written.contains(c.expectedLine + u'\n')) << written.toStdString();
        }

        // The last run is the application's to record once it has taken the backup; the helper writes none.
        EXPECT_EQ(defaults().date(Keys::lastRunTimestamp), c.preferences.value(Keys::lastRunTimestamp).toDateTime());
        // A signalled application gets no handshake.
        if (posts) {
            EXPECT_FALSE(defaults().contains(QString(BC::schedulerLaunchingHeadlessKey)));
            EXPECT_FALSE(defaults().contains(QString(BC::auditReportsLaunchingHeadlessKey)));
        }
        if (!launches)
            continue;

        // The application was started headless with the one argument of its job and the helper's whole
        // environment, and found its handshake already written.
        const test::StubApplication::Launch& launch = launched.first();
        const bool backup = c.expected == Outcome::launchBackup;
        EXPECT_EQ(launch.arguments,
            QStringList { backup ? QStringLiteral("--run-backup") : QStringLiteral("--generate-audit-report") });
        EXPECT_EQ(launch.environment.value(QStringLiteral("TARNWICK_HEADLESS")), QStringLiteral("1"));
        EXPECT_EQ(launch.environment.value(QStringLiteral("TARNWICK_TEST_MARKER")), QStringLiteral("inherited"));
        EXPECT_EQ(launch.environment.value(QStringLiteral("HOME")), env.home());
        EXPECT_EQ(launch.environment.value(QStringLiteral("TARNWICK_GROUP_CONTAINER")), env.container());
        const QVariantMap found = test::preferencesValues(launch.preferencesAtStart);
        const QString prefix = backup ? QStringLiteral("scheduler.") : QStringLiteral("auditReports.");
        EXPECT_EQ(found.value(prefix + QStringLiteral("launchingHeadless")), QVariant(true));
        EXPECT_EQ(found.value(prefix + QStringLiteral("headlessColdLaunchPending")), QVariant(true));
        EXPECT_EQ(found.value(prefix + QStringLiteral("launchingHeadlessAt")), QVariant(secondsSince1970(monday)));
        const QString other = backup ? QStringLiteral("auditReports.") : QStringLiteral("scheduler.");
        EXPECT_FALSE(found.contains(other + QStringLiteral("launchingHeadless")));
        EXPECT_TRUE(written.contains(backup ? QStringLiteral("[Helper] Launching Main App for Backup...\n")
                                            : QStringLiteral("[Helper] Launching Main App for Audit Report...\n")));
        EXPECT_EQ(written.contains(QStringLiteral("[Helper] App launched successfully path=headless.\n")), backup);
    }
}

// The zone is asked at every check: once the user moves to another zone, a daily backup falls due at that zone's
// wall-clock time, not at the old one's.
TEST_F(HelperAppDelegateTest, ADailyBackupFollowsAChangeOfTimeZone)
{
    setPreferences({ { Keys::mode, Keys::modeDaily }, { folderKey, QByteArray("b") }, { Keys::hour, 9 },
        { Keys::minute, 0 }, { Keys::lastRunTimestamp, monday.addDays(-1) } });
    env.set("TZ", "UTC");
    const test::StubApplication stub(env.path(QStringLiteral("bin")));
    const auto delegate = makeDelegate(stub.path(), {}, true);

    // 12:00 in UTC: three hours past the 09:00 slot, which only catch-up would run.
    delegate->scheduleCheck();
    settle();
    EXPECT_TRUE(stub.launches().isEmpty());

    // 12:00 UTC is 09:00 three hours west of Greenwich.
    env.set("TZ", "Etc/GMT+3");
    delegate->scheduleCheck();
    EXPECT_TRUE(stub.waitForLaunches(1));
}

TEST_F(HelperAppDelegateTest, AJobToResumeStartsTheApplicationAndIsMarkedInProgress)
{
    QVariantMap preferences = auditDue();
    preferences.insert(QString(BC::auditReportsLastRunAtKey), monday);
    setPreferences(preferences);
    test::writeFile(env.container() + QStringLiteral("/BackupAuditReports/in-progress/job-1/job.json"),
        R"({"phase":"fetchingRevisions"})");
    const test::StubApplication stub(env.path(QStringLiteral("bin")));
    const auto delegate = makeDelegate(stub.path());

    delegate->scheduleCheck();

    ASSERT_TRUE(stub.waitForLaunches(1));
    const test::StubApplication::Launch launch = stub.launches().first();
    EXPECT_EQ(launch.arguments, QStringList { QStringLiteral("--generate-audit-report") });
    // Marked before the start, so a scheduled job is not started beside the resumed one.
    EXPECT_EQ(
        test::preferencesValues(launch.preferencesAtStart).value(QString(BC::auditReportsGenerationInProgressKey)),
        QVariant(true));
}

TEST_F(HelperAppDelegateTest, AFailedLaunchClearsItsHandshakeAndRecordsNoRun)
{
    struct Case {
        const char* label;
        QVariantMap preferences;
        QString line;
        QString prefix;
    };
    const std::vector<Case> cases {
        { "backup", backupDue(), QStringLiteral("[Helper] Failed to launch app: "), QStringLiteral("scheduler.") },
        { "audit report", auditDue(), QStringLiteral("[Helper] Failed to launch app for audit: "),
            QStringLiteral("auditReports.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        setPreferences(c.preferences);
        const QDateTime lastRunBefore = defaults().date(Keys::lastRunTimestamp);
        const auto delegate = makeDelegate(env.path(QStringLiteral("no-such-folder/tarnwick")));
        test::HelperLogCapture log;

        delegate->scheduleCheck();

        const QString written = log.text();
        EXPECT_TRUE(written.contains(QStringLiteral("] [ERROR] ") + c.line)) << written.toStdString();
        EXPECT_FALSE(written.contains(QStringLiteral("launched successfully")));
        EXPECT_FALSE(defaults().boolValue(c.prefix + QStringLiteral("launchingHeadless")));
        EXPECT_FALSE(defaults().boolValue(c.prefix + QStringLiteral("headlessColdLaunchPending")));
        EXPECT_EQ(defaults().value(c.prefix + QStringLiteral("launchingHeadlessAt")), QVariant(qint64(0)));
        // Nothing ran: the next check asks again.
        EXPECT_EQ(defaults().date(Keys::lastRunTimestamp), lastRunBefore);
    }
}

TEST_F(HelperAppDelegateTest, WithoutSharedPreferencesEveryCheckSaysSoAndDoesNothing)
{
    test::writeFile(env.path(QStringLiteral("blocked")), "file");
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(env.path(QStringLiteral("blocked/container"))));
    const test::StubApplication stub(env.path(QStringLiteral("bin")));
    const auto delegate = makeDelegate(stub.path());
    test::HelperLogCapture log;
    delegate->scheduleCheck();
    delegate->scheduleCheck();
    settle();
    EXPECT_EQ(log.text().count(QStringLiteral("[ERROR] [Helper] Error: Could not load shared UserDefaults.\n")), 2);
    EXPECT_TRUE(stub.launches().isEmpty());
}

TEST_F(HelperAppDelegateTest, StartChecksAtOnceThenEveryMinuteAndOnEachScheduleChange)
{
    setPreferences(backupDue());
    const test::StubApplication stub(env.path(QStringLiteral("bin")));
    const auto delegate = makeDelegate(stub.path());
    delegate->applicationDidFinishLaunching();

    ASSERT_TRUE(stub.waitForLaunches(1));
    ASSERT_NE(delegate->timer(), nullptr);
    EXPECT_TRUE(delegate->timer()->isActive());
    EXPECT_EQ(delegate->timer()->interval(), 60000);

    // Once the application has recorded the run, nothing is due until an hour later, when a change notice finds
    // the backup due again.
    defaults().setValue(Keys::lastRunTimestamp, monday);
    delegate->scheduleCheck();
    settle();
    EXPECT_EQ(stub.launches().size(), 1);
    clock.advance(std::chrono::hours(1));
    test::HelperLogCapture log;
    CrossProcessNotifier::shared().post(HelperIdentifiers::schedulerPrefsChangedDarwinName());
    ASSERT_TRUE(stub.waitForLaunches(2));
    EXPECT_EQ(stub.launches().size(), 2);
    EXPECT_TRUE(
        log.text().contains(QStringLiteral("[INFO] [Helper] Scheduler prefs changed (Darwin); re-checking.\n")));
}

TEST_F(HelperAppDelegateTest, StatusWindowOnlyWhenAskedForExactly)
{
    struct Case {
        const char* label;
        QStringList arguments;
        const char* helperUI; // nullptr: not set
        bool expected;
    };
    const std::vector<Case> cases {
        { "nothing", {}, nullptr, false },
        { "the argument", { QStringLiteral("--show-helper-ui") }, nullptr, true },
        { "the argument must be whole", { QStringLiteral("--show-helper-ui=1") }, nullptr, false },
        { "HELPER_UI=1", {}, "1", true },
        { "HELPER_UI=true", {}, "true", false },
        { "HELPER_UI=0", {}, "0", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QProcessEnvironment environment;
        if (c.helperUI)
            environment.insert(QStringLiteral("HELPER_UI"), QString::fromLatin1(c.helperUI));
        EXPECT_EQ(HelperAppDelegate::wantsStatusWindow(
                      QStringList { QStringLiteral("tarnwick-helper") } + c.arguments, environment),
            c.expected);
    }

    setPreferences({});
    const auto delegate
        = makeDelegate(env.path(QStringLiteral("bin/tarnwick")), { QStringLiteral("--show-helper-ui") });
    delegate->start();
    QPointer<QWidget> window;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == u"Tarnwick Helper")
            window = widget;
    }
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(400, 200));
    // Closing it leaves nothing behind; the helper itself goes on.
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&window] { return window.isNull(); }, 5000));
}
