#include "app/audit/jobs/audit_job_phase_driver.h"
#include "app/audit/jobs/audit_report_job_lock.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/engine/errors/http_status_error.h"
#include "app/engine/lock/backup_lock.h"
#include "core/platform/file_lock.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/app/audit/support/expected_report.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono_literals;
using Store = BackupAuditJobSidecarStore;
using GenerationCase = BackupAuditReportGenerationError::Case;

namespace {

const QDateTime start(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());
const QString jobID = QStringLiteral("6F1C2B7E-0D4A-4E55-9C33-2B8E5A1D7F90");

class PhaseDriverTest : public test::AuditTest {
protected:
    PhaseDriverTest()
    {
        account = test::sampleAccount(3, 4);
        install(account);
        addBookmark(QStringLiteral("/home/u/Docs"));
        addBookmark(QStringLiteral("/home/u/Pictures"));
    }

    void run(bool resume = false, bool headless = false)
    {
        AuditRunnerState::shared().claim(jobID);
        test::runTask(AuditJobPhaseDriver::runJob(jobID, QStringLiteral("Every week"), resume,
            resume ? std::optional<QString>(jobDirectory(jobID)) : std::nullopt, headless, task));
    }

    std::optional<BackupAuditJobState> stateOnDisk() { return Store::loadJobState(jobDirectory(jobID)); }

    test::SampleAccount account;
    CancellationToken task;
    test::FakeClock clock { start };
};

} // namespace

TEST_F(PhaseDriverTest, AJobRunsToCompletionAndItsReportListsEveryFile)
{
    const qsizetype mark = logMark();
    run();

    const std::optional<BackupAuditReport> report = store().report(jobID);
    ASSERT_TRUE(report);
    test::expectSampleReport(*report, account, QStringLiteral("/home/u/Docs"));
    EXPECT_EQ(report->frequencyLabel, QStringLiteral("Every week"));
    EXPECT_EQ(report->snapshotCutoff, start);
    EXPECT_FALSE(report->viewed);
    EXPECT_EQ(driver->revisionRequests, account.fileCount);
    EXPECT_FALSE(QDir(jobDirectory(jobID)).exists());
    EXPECT_EQ(AuditReportSettings::lastRunAt(), report->reportCompletedAt);
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
    EXPECT_FALSE(AuditRunnerState::shared().snapshot().currentJobID);
    EXPECT_FALSE(AuditReportJobLock::shared().isHeld());
    const QString logged = logSince(mark);
    EXPECT_TRUE(logged.contains(QStringLiteral("[INFO] [BackupAuditReport] discovered %1 cloud files under backup root")
                                    .arg(account.fileCount)));
    EXPECT_TRUE(logged.contains(
        QStringLiteral("[INFO] [BackupAuditReport] completed job %1 status=completed files=%2 "
                       "versions=%3")
            .arg(jobID, QString::number(account.fileCount), QString::number(account.revisionsBeforeCutoff))));
}

TEST_F(PhaseDriverTest, ALockHeldElsewhereTouchesNothing)
{
    FileLock other(*AuditReportJobLock::lockFileURL());
    ASSERT_TRUE(other.lock(FileLock::Mode::TryOnce));
    AuditReportSettings::markGenerationInProgress();
    const qsizetype mark = logMark();
    run();
    EXPECT_TRUE(logSince(mark).contains(
        QStringLiteral("[WARN] [BackupAuditReport] could not acquire audit job lock for ") + jobID));
    EXPECT_FALSE(QDir(jobDirectory(jobID)).exists());
    EXPECT_EQ(connectionChecks, 0);
    // No job on disk: the stale flag is cleared.
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
}

TEST_F(PhaseDriverTest, ARunRefusedTheLockLeavesTheLockOfTheRunningJob)
{
    ASSERT_TRUE(AuditReportJobLock::shared().tryAcquire(0));
    run();
    EXPECT_TRUE(AuditReportJobLock::shared().isHeld());
    FileLock probe(*AuditReportJobLock::lockFileURL());
    EXPECT_FALSE(probe.lock(FileLock::Mode::TryOnce));
}

TEST_F(PhaseDriverTest, WithoutAConnectionANewJobIsDroppedAndAResumedOnePaused)
{
    test::FakeSleeper sleeper(&clock);
    connected = false;
    run();
    EXPECT_EQ(connectionChecks, 51);
    EXPECT_FALSE(stateOnDisk());
    EXPECT_TRUE(storedReports().isEmpty());

    QDir().mkpath(jobDirectory(jobID));
    Store::saveJobState(BackupAuditJobState::newJob(jobID, start, std::nullopt), jobDirectory(jobID));
    run(true);
    EXPECT_EQ(stateOnDisk()->phase, BackupAuditJobPhase::paused);
    EXPECT_TRUE(AuditReportSettings::generationInProgress());
}

TEST_F(PhaseDriverTest, TheBudgetCheckStopsHeadlessSlicesAtTenMinutes)
{
    CancellationToken running;
    clock.set(start.addSecs(599));
    EXPECT_NO_THROW(AuditJobPhaseDriver::checkJobBudget(true, start, running));
    clock.set(start.addSecs(600));
    try {
        AuditJobPhaseDriver::checkJobBudget(true, start, running);
        FAIL() << "no error";
    } catch (const BackupAuditReportGenerationError& error) {
        EXPECT_EQ(error.errorCase(), GenerationCase::sliceElapsed);
    }
    clock.set(start.addDays(3));
    EXPECT_NO_THROW(AuditJobPhaseDriver::checkJobBudget(false, start, running));
    running.cancel();
    EXPECT_THROW(AuditJobPhaseDriver::checkJobBudget(false, start, running), TaskCancellationError);
}

TEST_F(PhaseDriverTest, ASliceThatRunsOutOfTimePausesTheJob)
{
    int listings = 0;
    driver->beforeRequest = [&](const QString&, const QString&) {
        if (++listings == 2)
            clock.advance(600s);
    };
    const qsizetype mark = logMark();
    run(false, true);
    EXPECT_TRUE(logSince(mark).contains(QStringLiteral("[INFO] [BackupAuditReport] pausing job ") + jobID
        + QStringLiteral(" after headless time slice")));
    EXPECT_EQ(stateOnDisk()->phase, BackupAuditJobPhase::paused);
    EXPECT_EQ(AuditReportSettings::generationPhase()->left(6), QStringLiteral("Paused"));
    EXPECT_TRUE(storedReports().isEmpty());
}

TEST_F(PhaseDriverTest, ABackupThatStartsPausesTheJobWithoutADeferralReason)
{
    driver->beforeRequest = [&](const QString&, const QString&) {
        if (!BackupLock::shared().isBackupRunning())
            BackupLock::shared().acquire(0);
    };
    const qsizetype mark = logMark();
    run();
    BackupLock::shared().release();
    EXPECT_TRUE(logSince(mark).contains(
        QStringLiteral("[INFO] [BackupAuditReport] pausing job ") + jobID + QStringLiteral(" — backup in progress")));
    EXPECT_EQ(stateOnDisk()->phase, BackupAuditJobPhase::paused);
    EXPECT_FALSE(AuditReportSettings::lastDeferredReason());
}

TEST_F(PhaseDriverTest, TheWatchdogsCancellationPausesAndTheUsersCancels)
{
    driver->beforeRequest = [&](const QString& operation, const QString&) {
        if (operation == u"revisions")
            task.cancel();
    };
    run();
    EXPECT_EQ(stateOnDisk()->phase, BackupAuditJobPhase::paused);

    task = CancellationToken();
    driver->beforeRequest = [&](const QString&, const QString&) {
        AuditRunnerState::shared().requestCancel();
        task.cancel();
    };
    const qsizetype mark = logMark();
    run(true);
    EXPECT_FALSE(QDir(jobDirectory(jobID)).exists());
    EXPECT_TRUE(logSince(mark).contains(QStringLiteral("[INFO] [BackupAuditReport] cancelled job ") + jobID));
    EXPECT_FALSE(AuditReportSettings::generationInProgress());
    EXPECT_TRUE(storedReports().isEmpty());
}

TEST_F(PhaseDriverTest, ErrorsEndTheJobByTheirClass)
{
    struct Case {
        const char* label;
        std::function<void()> failure;
        bool hasRoot;
        std::optional<BackupAuditJobPhase> phaseLeft;
        std::optional<BackupAuditReportStatus> report;
    };
    const std::vector<Case> cases = {
        { "503 pauses", [] { throw HTTPStatusError(503); }, true, BackupAuditJobPhase::paused, std::nullopt },
        { "401 fails", [] { throw HTTPStatusError(401); }, true, std::nullopt, BackupAuditReportStatus::failed },
        { "no backup root fails", {}, false, std::nullopt, BackupAuditReportStatus::failed },
        { "a root the provider refuses fails", [] { throw HTTPStatusError(404); }, true, std::nullopt,
            BackupAuditReportStatus::failed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(store().reportsDirectoryURL()).removeRecursively();
        QDir().mkpath(store().inProgressDirectoryURL());
        AuditReportSettings::setLastRunAt(std::nullopt);
        driver->hasRoot = c.hasRoot;
        driver->failures.clear();
        if (c.failure)
            driver->failures.insert(driver->rootID, c.failure);
        run();
        const std::optional<BackupAuditJobState> left = stateOnDisk();
        EXPECT_EQ(left ? std::optional(left->phase) : std::nullopt, c.phaseLeft);
        const QList<BackupAuditReport> reports = storedReports();
        EXPECT_EQ(reports.isEmpty() ? std::nullopt : std::optional(reports.first().status), c.report);
        if (c.report == BackupAuditReportStatus::failed) {
            const BackupAuditReport& failed = reports.first();
            EXPECT_TRUE(failed.viewed);
            EXPECT_TRUE(failed.bookmarks.isEmpty());
            EXPECT_FALSE(failed.inventoryCompletedAt);
            EXPECT_EQ(failed.snapshotCutoff, clock.now());
            EXPECT_EQ(failed.frequencyLabel, QStringLiteral("Every week"));
            EXPECT_FALSE(AuditReportSettings::lastRunAt());
        }
        QDir(jobDirectory(jobID)).removeRecursively();
    }
}

TEST_F(PhaseDriverTest, APausedJobResumesInThePassItStoppedIn)
{
    struct Case {
        const char* label;
        QStringList pending;
        QStringList completed;
        int discovered;
        bool lists;
    };
    const std::vector<Case> cases = {
        { "pending folders: discovery", { QStringLiteral("f-photos") }, { QStringLiteral("root") }, 0, true },
        { "files discovered: revisions only", {}, { QStringLiteral("root") }, 1, false },
        { "neither: discovery from the root", {}, {}, 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(jobDirectory(jobID)).removeRecursively();
        QDir().mkpath(jobDirectory(jobID));
        BackupAuditJobState paused = BackupAuditJobState::newJob(jobID, start, std::nullopt);
        paused.phase = BackupAuditJobPhase::paused;
        paused.pendingFolderIDs = c.pending;
        paused.completedFolderIDs = c.completed;
        Store::saveJobState(paused, jobDirectory(jobID));
        if (c.discovered)
            Store::appendDiscoveredFile(BackupAuditDiscoveredFile { QStringLiteral("file-00000"), QStringLiteral("n"),
                                            QStringLiteral("Backup") },
                Store::fileIn(jobDirectory(jobID), Store::discoveredFilesName));
        driver->listRequests = 0;
        run(true);
        EXPECT_EQ(driver->listRequests > 0, c.lists);
        EXPECT_FALSE(QDir(jobDirectory(jobID)).exists());
    }
}
