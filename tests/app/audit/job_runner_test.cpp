#include "app/audit/audit_report_wording.h"
#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/audit_job_interruptions.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/jobs/backup_audit_report_job_runner.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/engine/lock/backup_lock.h"
#include "app/services/headless_mode.h"
#include "core/platform/notification_center.h"
#include "core/scheduler/audit_report_preference_keys.h"
#include "core/scheduler/scheduler_preference_keys.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QTest>
#include <QTimer>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono_literals;
using Runner = BackupAuditReportJobRunner;
using Store = BackupAuditJobSidecarStore;
using Kind = Runner::StartResult::Kind;
using Keys = AuditReportPreferenceKeys;

namespace {

const QDateTime monday(QDate(2026, 1, 19), QTime(2, 5), QTimeZone::utc());

class JobRunnerTest : public test::AuditTest {
protected:
    JobRunnerTest()
    {
        install(test::sampleAccount(1, 2));
        QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &context,
            [this](const QString& name, const QVariantMap&) {
                if (name == AuditReportSettings::generationChangedNotification)
                    ++generationPosts;
            });
    }

    ~JobRunnerTest() override { BackupLock::shared().release(); }

    QString pausedJob(const QString& id = QStringLiteral("PAUSED"))
    {
        const QString directory = jobDirectory(id);
        QDir().mkpath(directory);
        BackupAuditJobState state = BackupAuditJobState::newJob(id, clock.now(), QStringLiteral("Every week"));
        state.phase = BackupAuditJobPhase::paused;
        Store::saveJobState(state, directory);
        return directory;
    }

    void scheduleWeekly() { preferences().apply(scheduled()); }

    static QVariantMap scheduled()
    {
        return { { Keys::enabled, true }, { Keys::frequency, QStringLiteral("weekly") }, { Keys::weekday, 2 },
            { Keys::hour, 2 }, { Keys::minute, 0 }, { SchedulerPreferenceKeys::mode, QStringLiteral("Daily") } };
    }

    QObject context;
    int generationPosts = 0;
    test::FakeClock clock { monday };
};

} // namespace

TEST_F(JobRunnerTest, ANewJobStartsWithTheDiscoveringTextAndRunsToItsReport)
{
    AuditReportSettings::recordRevisionProgress(1, 2, std::nullopt);
    AuditReportSettings::setLastDeferredReason(QStringLiteral("something"));
    const qsizetype mark = logMark();
    const Runner::StartResult result = Runner::startJob(QStringLiteral("Every week"));
    ASSERT_EQ(result.kind, Kind::started);
    EXPECT_EQ(result.jobID.size(), 36);
    EXPECT_EQ(result.jobID, result.jobID.toUpper());
    EXPECT_EQ(AuditReportSettings::generationPhase(), QStringLiteral("Discovering files (0 folders, 0 files)…"));
    EXPECT_FALSE(AuditReportSettings::generationRevisionDone());
    EXPECT_FALSE(AuditReportSettings::lastDeferredReason());
    EXPECT_TRUE(AuditReportSettings::generationInProgress());
    EXPECT_TRUE(logSince(mark).contains(QStringLiteral("[INFO] [BackupAuditReport] starting job ") + result.jobID));

    // A second start while it runs starts nothing.
    EXPECT_EQ(Runner::startJob(QStringLiteral("Every week")).kind, Kind::alreadyRunning);

    ASSERT_TRUE(waitForRunnerToEnd());
    const std::optional<BackupAuditReport> report = store().report(result.jobID);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->totalFiles, test::sampleAccount(1, 2).fileCount);
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
}

TEST_F(JobRunnerTest, AStartDuringABackupIsDeferred)
{
    ASSERT_TRUE(BackupLock::shared().acquire(0));
    generationPosts = 0;
    const Runner::StartResult result = Runner::startJob(QStringLiteral("Every week"));
    EXPECT_EQ(result.kind, Kind::deferred);
    EXPECT_EQ(result.reason, QStringLiteral("Deferred — will resume after backup completes"));
    EXPECT_EQ(AuditReportSettings::lastDeferredReason(), result.reason);
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
    EXPECT_FALSE(AuditReportSettings::generationPhase());
    QCoreApplication::processEvents();
    EXPECT_EQ(generationPosts, 1);

    BackupLock::shared().release();
    Runner::clearBackupDeferralReason();
    EXPECT_FALSE(AuditReportSettings::lastDeferredReason());
    AuditReportSettings::setLastDeferredReason(QStringLiteral("another reason"));
    Runner::clearBackupDeferralReason();
    EXPECT_EQ(AuditReportSettings::lastDeferredReason(), QStringLiteral("another reason"));
}

TEST_F(JobRunnerTest, AStartWhileAJobWaitsOnDiskResumesThatJob)
{
    liftUnitTestMarker();
    pausedJob();
    const qsizetype mark = logMark();
    EXPECT_EQ(Runner::startJob(QStringLiteral("Every week")).kind, Kind::alreadyRunning);
    EXPECT_TRUE(logSince(mark).contains(
        QStringLiteral("[INFO] [BackupAuditReport] resuming job PAUSED phase=paused folders=0 files=0 revisions=0")));
    ASSERT_TRUE(waitForRunnerToEnd());
    EXPECT_EQ(QDir(store().inProgressDirectoryURL()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);
    ASSERT_EQ(storedReports().size(), 1);
    EXPECT_EQ(storedReports().first().id, QStringLiteral("PAUSED"));
}

TEST_F(JobRunnerTest, ResumingWaitsForTheShellAndStaysOutOfHeadlessProcesses)
{
    pausedJob();
    // Under the unit tests nothing resumes by itself.
    Runner::resumeInProgressJobIfNeeded(false);
    EXPECT_FALSE(AuditRunnerState::shared().snapshot().currentJobID);

    liftUnitTestMarker();
    bool shellReady = false;
    AuditEngineServices services;
    services.isInitialShellReady = [&shellReady] { return shellReady; };
    services.activeRestoreDriver = AuditEngineServices::current().activeRestoreDriver;
    services.checkConnection = AuditEngineServices::current().checkConnection;
    services.mappingForRemoteFileID = AuditEngineServices::current().mappingForRemoteFileID;
    AuditEngineServices::install(services);

    isHeadlessMode = true;
    Runner::resumeInProgressJobIfNeeded(false);
    EXPECT_FALSE(AuditRunnerState::shared().snapshot().currentJobID);
    // The launch arguments may still say headless: what counts is whether the process is headless now.
    isHeadlessMode = false;
    env.set("TARNWICK_HEADLESS", "1");

    Runner::resumeInProgressJobIfNeeded(true);
    EXPECT_FALSE(AuditRunnerState::shared().snapshot().currentJobID);
    shellReady = true;
    Runner::resumeInProgressJobIfNeeded(true);
    EXPECT_EQ(AuditRunnerState::shared().snapshot().currentJobID, QStringLiteral("PAUSED"));
    EXPECT_TRUE(waitForRunnerToEnd());
}

TEST_F(JobRunnerTest, CancellingARunningJob)
{
    driver->delays.insert(driver->rootID, 200ms);
    const Runner::StartResult result = Runner::startJob(QStringLiteral("Every week"));
    ASSERT_EQ(result.kind, Kind::started);
    const qsizetype mark = logMark();
    Runner::cancelJob();
    EXPECT_EQ(AuditReportSettings::generationPhase(), QStringLiteral("Cancelling..."));
    ASSERT_TRUE(waitForRunnerToEnd());
    EXPECT_TRUE(logSince(mark).contains(QStringLiteral("[INFO] [BackupAuditReport] cancel requested")));
    EXPECT_FALSE(QDir(jobDirectory(result.jobID)).exists());
    EXPECT_TRUE(storedReports().isEmpty());
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
}

TEST_F(JobRunnerTest, CancellingAJobThatWaitsOnDisk)
{
    const QString directory = pausedJob();
    AuditReportSettings::markGenerationInProgress();
    Runner::cancelJob();
    EXPECT_FALSE(QDir(directory).exists());
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
    EXPECT_FALSE(AuditReportSettings::generationPhase());

    // A directory without "job.json" goes all the same.
    const QString bare = jobDirectory(QStringLiteral("BARE"));
    QDir().mkpath(bare);
    AuditJobInterruptions::markJobCancelled(QStringLiteral("BARE"), bare);
    EXPECT_FALSE(QDir(bare).exists());
}

TEST_F(JobRunnerTest, CancellingWithNothingToCancelChangesNothing)
{
    const QVariantMap before = preferences().dictionaryRepresentation();
    const qsizetype mark = logMark();
    Runner::cancelJob();
    EXPECT_EQ(preferences().dictionaryRepresentation(), before);
    EXPECT_FALSE(logSince(mark).contains(QStringLiteral("cancel requested")));
}

TEST_F(JobRunnerTest, TheScheduledCheckStartsOnlyWhatIsDue)
{
    const qsizetype mark = logMark();
    test::runTask(Runner::runScheduledAuditIfDue());
    EXPECT_TRUE(logSince(mark).isEmpty() || !logSince(mark).contains(QStringLiteral("[AuditReport]")));
    EXPECT_FALSE(AuditRunnerState::shared().snapshot().currentJobID);

    scheduleWeekly();
    ASSERT_TRUE(BackupLock::shared().acquire(0));
    test::runTask(Runner::runScheduledAuditIfDue());
    EXPECT_EQ(AuditReportSettings::lastDeferredReason(), AuditReportWording::backupDeferralReason());
    EXPECT_TRUE(logSince(mark).contains(
        QStringLiteral("[INFO] [AuditReport] Scheduled run deferred: Deferred — will resume after backup completes")));
    BackupLock::shared().release();

    test::runTask(Runner::runScheduledAuditIfDue());
    EXPECT_TRUE(logSince(mark).contains(
        QStringLiteral("[INFO] [AuditReport] Starting scheduled audit from Helper notification")));
    ASSERT_TRUE(waitForRunnerToEnd());
    ASSERT_EQ(storedReports().size(), 1);
    EXPECT_EQ(storedReports().first().frequencyLabel, QStringLiteral("Every week"));
    // Served: the next check finds nothing due.
    const qsizetype afterRun = logMark();
    test::runTask(Runner::runScheduledAuditIfDue());
    EXPECT_FALSE(logSince(afterRun).contains(QStringLiteral("[AuditReport]")));
}

// Signed out (or offline) with an audit due, every tick used to create a job, wait 25 s for the connection and leave
// the empty job folder behind. The first check now records the deferral once; nothing is tried again until a
// sign-in or the network announces a change.
TEST_F(JobRunnerTest, SignedOutWithAnAuditDueTheDeferralIsRecordedOnceAndASignInStartsTheJob)
{
    scheduleWeekly();
    test::FakeSleeper sleeper(&clock);
    connected = false;
    const qsizetype mark = logMark();
    for (int tick = 0; tick < 3; ++tick)
        test::runTask(Runner::runScheduledAuditIfDue());

    EXPECT_EQ(connectionChecks, 1);
    EXPECT_TRUE(QDir(store().inProgressDirectoryURL()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
    EXPECT_EQ(AuditReportSettings::lastDeferredReason(), AuditReportWording::connectionDeferralReason());
    EXPECT_EQ(logSince(mark).count(QStringLiteral("[AuditReport] Scheduled run deferred: ")), 1)
        << logSince(mark).toStdString();

    // An announcement while still signed out checks once and starts nothing.
    Runner::connectivityMayHaveChanged();
    ASSERT_TRUE(QTest::qWaitFor([this] { return connectionChecks == 2; }, 5000));
    EXPECT_FALSE(AuditRunnerState::shared().snapshot().currentJobID);

    connected = true;
    Runner::connectivityMayHaveChanged();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !storedReports().isEmpty(); }, 30000));
    EXPECT_TRUE(waitForRunnerToEnd());
    EXPECT_FALSE(AuditReportSettings::lastDeferredReason());
}

TEST_F(JobRunnerTest, APausedJobWaitsForTheConnectionInsteadOfTryingAtEveryTick)
{
    liftUnitTestMarker();
    pausedJob();
    test::FakeSleeper sleeper(&clock);
    connected = false;
    Runner::resumeInProgressJobIfNeeded(false);
    ASSERT_TRUE(waitForRunnerToEnd());
    const int checks = connectionChecks;
    EXPECT_EQ(checks, 51);
    for (int tick = 0; tick < 3; ++tick)
        Runner::scheduleTick();
    QCoreApplication::processEvents();
    EXPECT_EQ(connectionChecks, checks);
    EXPECT_FALSE(AuditRunnerState::shared().snapshot().currentJobID);
    EXPECT_EQ(Store::loadJobState(jobDirectory(QStringLiteral("PAUSED")))->phase, BackupAuditJobPhase::paused);

    connected = true;
    Runner::connectivityMayHaveChanged();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !storedReports().isEmpty(); }, 30000));
    EXPECT_EQ(storedReports().first().id, QStringLiteral("PAUSED"));
}

TEST_F(JobRunnerTest, TheScheduleTimerRunsOnlyOutsideTestsAndHeadlessProcesses)
{
    const auto timers = [] {
        return QCoreApplication::instance()->findChildren<QTimer*>(QStringLiteral("auditReportScheduleTimer")).size();
    };
    Runner::startScheduleTimer();
    EXPECT_EQ(timers(), 0);
    liftUnitTestMarker();
    Runner::startScheduleTimer();
    Runner::startScheduleTimer();
    EXPECT_EQ(timers(), 1);
    const auto* timer = QCoreApplication::instance()->findChild<QTimer*>(QStringLiteral("auditReportScheduleTimer"));
    EXPECT_EQ(timer->interval(), 60000);
    EXPECT_FALSE(timer->isSingleShot());
    delete timer;
}

TEST_F(JobRunnerTest, HeadlessAuditsStartOnlyWhenAskedFor)
{
    env.set("TARNWICK_HEADLESS", "1");
    EXPECT_FALSE(Runner::startHeadlessRunIfRequested());

    bool handshake = true;
    AuditEngineServices services;
    services.launchedByAuditHandshake = [&handshake] { return handshake; };
    services.activeRestoreDriver = AuditEngineServices::current().activeRestoreDriver;
    services.checkConnection = AuditEngineServices::current().checkConnection;
    services.mappingForRemoteFileID = AuditEngineServices::current().mappingForRemoteFileID;
    services.exitProcess = [this](int code) { exitCodes.append(code); };
    AuditEngineServices::install(services);
    scheduleWeekly();
    preferences().setValue(Keys::launchingHeadless, true);
    EXPECT_TRUE(Runner::startHeadlessRunIfRequested());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !exitCodes.isEmpty(); }, 30000));
    EXPECT_EQ(exitCodes, QList<int> { 0 });
    EXPECT_FALSE(AuditReportSettings::isLaunchingHeadless());
    ASSERT_EQ(storedReports().size(), 1);
}

TEST_F(JobRunnerTest, AHeadlessAuditEndsTheProcessInEveryCase)
{
    scheduleWeekly();
    struct Case {
        const char* label;
        bool backup;
        bool connected;
        const char* line;
        int checks;
        int reports;
    };
    const std::vector<Case> cases = {
        { "backup running", true, true, "[INFO] [AuditReport] Deferred: backup in progress", 0, 0 },
        { "no connection", false, false,
            "[INFO] [AuditReport] Headless deferred: storage not connected after auth wait (job unchanged)", 51, 0 },
        { "due and connected", false, true, "[INFO] [BackupAuditReport] completed job", 2, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::FakeSleeper sleeper(&clock);
        exitCodes.clear();
        connectionChecks = 0;
        connected = c.connected;
        preferences().setValue(Keys::launchingHeadless, true);
        if (c.backup) {
            ASSERT_TRUE(BackupLock::shared().acquire(0));
        }
        const qsizetype mark = logMark();
        test::runTask(Runner::runHeadlessAudit());
        BackupLock::shared().release();
        EXPECT_EQ(exitCodes, QList<int> { 0 });
        EXPECT_TRUE(logSince(mark).contains(QString::fromUtf8(c.line))) << logSince(mark).toStdString();
        EXPECT_EQ(connectionChecks, c.checks);
        EXPECT_EQ(storedReports().size(), c.reports);
        EXPECT_EQ(AuditReportSettings::isLaunchingHeadless(), c.backup);
    }
}

TEST_F(JobRunnerTest, AHeadlessSliceContinuesTheJobOnDiskOrStartsADueOne)
{
    pausedJob();
    test::runTask(Runner::runHeadlessSlice(QStringLiteral("Every week")));
    ASSERT_EQ(storedReports().size(), 1);
    EXPECT_EQ(storedReports().first().frequencyLabel, QStringLiteral("Every week"));

    // Nothing on disk and nothing due: nothing happens.
    QDir(store().reportsDirectoryURL()).removeRecursively();
    QDir().mkpath(store().inProgressDirectoryURL());
    test::runTask(Runner::runHeadlessSlice(QStringLiteral("Every week")));
    EXPECT_TRUE(storedReports().isEmpty());
}

TEST_F(JobRunnerTest, TheConnectionWaitChecksOnceMoreAfterItsAttempts)
{
    test::FakeSleeper sleeper(&clock);
    connected = false;
    EXPECT_FALSE(test::runTask(Runner::waitForStorageConnection(0)));
    EXPECT_EQ(connectionChecks, 1);
    EXPECT_TRUE(sleeper.sleeps().empty());

    connectionChecks = 0;
    driver->beforeRequest = {};
    AuditEngineServices services = AuditEngineServices::current();
    services.checkConnection = [this] {
        ++connectionChecks;
        return [](bool up) -> QCoro::Task<bool> { co_return up; }(connectionChecks >= 3);
    };
    AuditEngineServices::install(services);
    EXPECT_TRUE(test::runTask(Runner::waitForStorageConnection(50)));
    EXPECT_EQ(connectionChecks, 3);
    EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 500ms, 500ms }));
}

TEST_F(JobRunnerTest, ReconcilingBringsTheFlagInLineWithTheDisk)
{
    generationPosts = 0;
    Runner::reconcileGenerationState();
    QCoreApplication::processEvents();
    EXPECT_EQ(generationPosts, 0);

    // A job starting in this process has not written its state yet: its flag stays.
    AuditReportSettings::markGenerationInProgress();
    AuditRunnerState::shared().claim(QStringLiteral("STARTING"));
    Runner::reconcileGenerationState();
    EXPECT_TRUE(AuditReportSettings::generationInProgress());
    AuditRunnerState::shared().clearAll();

    Runner::reconcileGenerationState();
    QCoreApplication::processEvents();
    EXPECT_EQ(generationPosts, 1);
    EXPECT_FALSE(AuditReportSettings::generationInProgress());

    pausedJob();
    Runner::reconcileGenerationState();
    EXPECT_TRUE(AuditReportSettings::generationInProgress());
    EXPECT_EQ(AuditReportSettings::generationPhase(), AuditReportWording::pausedText());
}
