#include "app/audit/jobs/audit_job_interruptions.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/records/audit_json.h"
#include "app/audit/settings/audit_report_settings.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <QDir>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono_literals;
using Store = BackupAuditJobSidecarStore;

namespace {

const QDateTime start(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());

class InterruptionsTest : public test::AuditTest {
protected:
    InterruptionsTest()
    {
        QDir().mkpath(directory);
        QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &context,
            [this](const QString& name, const QVariantMap&) {
                if (name == AuditReportSettings::generationChangedNotification)
                    ++posts;
            });
    }

    ~InterruptionsTest() override { AuditRunnerState::shared().clearAll(); }

    // "job.json" written as it stands, without the checkpoint stamp of a save.
    void writeJob(BackupAuditJobPhase phase, std::optional<QDateTime> progress, std::optional<QDateTime> checkpoint)
    {
        BackupAuditJobState state = BackupAuditJobState::newJob(QStringLiteral("JOB"), start, std::nullopt);
        state.phase = phase;
        state.lastProgressAt = progress;
        state.lastCheckpointAt = checkpoint;
        test::writeFile(Store::fileIn(directory, Store::jobFileName), AuditJson::compact(state.toJson()));
    }

    const QString directory = env.path(QStringLiteral("JOB"));
    QObject context;
    int posts = 0;
    test::FakeClock clock { start };
};

} // namespace

TEST_F(InterruptionsTest, TheWatchdogPausesAJobWithoutProgressForFifteenMinutesOnce)
{
    CancellationToken running;
    AuditRunnerState::shared().claim(QStringLiteral("JOB"));
    AuditRunnerState::shared().setRunningTask(QStringLiteral("JOB"), running);
    writeJob(BackupAuditJobPhase::fetchingRevisions, start, std::nullopt);

    clock.set(start.addSecs(899));
    EXPECT_FALSE(AuditJobInterruptions::checkForStall(QStringLiteral("JOB"), directory));
    EXPECT_FALSE(running.isCancelled());

    clock.set(start.addSecs(900));
    const qsizetype mark = logMark();
    EXPECT_TRUE(AuditJobInterruptions::checkForStall(QStringLiteral("JOB"), directory));
    EXPECT_TRUE(running.isCancelled());
    EXPECT_FALSE(AuditJobInterruptions::checkForStall(QStringLiteral("JOB"), directory));
    EXPECT_EQ(
        logSince(mark).count(QStringLiteral("[WARN] [BackupAuditReport] stall watchdog: no progress for 900s on "
                                            "job JOB at phase fetchingRevisions revisions=0 — pausing for resume")),
        1);
}

TEST_F(InterruptionsTest, OnlyARunningPassWithAKnownProgressTimeCanStall)
{
    AuditRunnerState::shared().claim(QStringLiteral("JOB"));
    clock.set(start.addDays(1));
    const std::vector<std::tuple<BackupAuditJobPhase, std::optional<QDateTime>, std::optional<QDateTime>>> cases = {
        { BackupAuditJobPhase::paused, start, start },
        { BackupAuditJobPhase::assembling, start, start },
        { BackupAuditJobPhase::discoveringFiles, std::nullopt, std::nullopt },
    };
    for (const auto& [phase, progress, checkpoint] : cases) {
        writeJob(phase, progress, checkpoint);
        EXPECT_FALSE(AuditJobInterruptions::checkForStall(QStringLiteral("JOB"), directory));
    }
    // The checkpoint stands in for a missing progress time.
    writeJob(BackupAuditJobPhase::discoveringFiles, std::nullopt, start);
    EXPECT_TRUE(AuditJobInterruptions::checkForStall(QStringLiteral("JOB"), directory));
}

TEST_F(InterruptionsTest, AWatchdogStoppedDuringItsSleepChecksOnceMore)
{
    CancellationToken running;
    AuditRunnerState::shared().claim(QStringLiteral("JOB"));
    AuditRunnerState::shared().setRunningTask(QStringLiteral("JOB"), running);
    writeJob(BackupAuditJobPhase::discoveringFiles, start, std::nullopt);
    clock.set(start.addSecs(1000));
    CancellationToken watchdog;
    QCoro::Task<void> watching
        = AuditJobInterruptions::runStallWatchdog(QStringLiteral("JOB"), directory, watchdog, 1h);
    watchdog.cancel();
    test::runTask(std::move(watching));
    EXPECT_TRUE(running.isCancelled());
}

TEST_F(InterruptionsTest, ProgressIsWrittenEveryTimeButAnnouncedAtMostFourTimesASecond)
{
    clock.set(start.addDays(1));
    posts = 0;
    AuditJobInterruptions::reportRevisionProgress(1, 10, std::nullopt);
    clock.advance(100ms);
    AuditJobInterruptions::reportRevisionProgress(2, 10, std::nullopt);
    EXPECT_EQ(AuditReportSettings::generationRevisionDone(), 2);
    clock.advance(250ms);
    AuditJobInterruptions::reportRevisionProgress(3, 10, std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(posts, 2);
}

TEST_F(InterruptionsTest, APausedJobKeepsItsFilesAndShowsThePausedText)
{
    writeJob(BackupAuditJobPhase::fetchingRevisions, start, start);
    Store::appendLine(QStringLiteral("x\n"), Store::fileIn(directory, Store::completedFilesName));
    AuditJobInterruptions::markJobPaused(QStringLiteral("JOB"), directory);
    EXPECT_EQ(Store::loadJobState(directory)->phase, BackupAuditJobPhase::paused);
    EXPECT_TRUE(QFile::exists(Store::fileIn(directory, Store::completedFilesName)));
    EXPECT_TRUE(AuditReportSettings::generationInProgress());
    EXPECT_EQ(AuditReportSettings::generationPhase(),
        QStringLiteral("Paused — resumes automatically when possible (e.g. after backups or when this computer is "
                       "awake and online)."));
}

TEST_F(InterruptionsTest, AFailureReportIsStoredViewedAndTheJobDirectoryRemoved)
{
    writeJob(BackupAuditJobPhase::discoveringFiles, start, start);
    clock.set(start.addSecs(77));
    const qsizetype mark = logMark();
    AuditJobInterruptions::storeFailureReport(QStringLiteral("JOB"), directory, QStringLiteral("Every month"),
        std::make_exception_ptr(Error(QStringLiteral("X"), 1, QStringLiteral("it broke"))));
    EXPECT_FALSE(QDir(directory).exists());
    EXPECT_TRUE(
        logSince(mark).contains(QStringLiteral("[ERROR] [BackupAuditReport] generation failed job JOB: it broke")));
    const std::optional<BackupAuditReport> report = store().report(QStringLiteral("JOB"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, BackupAuditReportStatus::failed);
    EXPECT_EQ(report->snapshotCutoff, clock.now());
    EXPECT_EQ(report->reportCompletedAt, clock.now());
    EXPECT_FALSE(report->inventoryCompletedAt);
    EXPECT_TRUE(report->viewed);
    EXPECT_EQ(report->totalFiles, 0);
    EXPECT_EQ(report->frequencyLabel, QStringLiteral("Every month"));
    EXPECT_TRUE(report->disclaimer.startsWith(QStringLiteral("This report couldn't be completed")));
}

TEST_F(InterruptionsTest, TheRunnerStateIsClearedOnlyByItsOwnJob)
{
    AuditRunnerState::shared().claim(QStringLiteral("NEWER"));
    AuditJobInterruptions::clearRunnerState(QStringLiteral("OLDER"));
    EXPECT_EQ(AuditRunnerState::shared().snapshot().currentJobID, QStringLiteral("NEWER"));
    AuditJobInterruptions::clearRunnerState(QStringLiteral("NEWER"));
    EXPECT_FALSE(AuditRunnerState::shared().snapshot().currentJobID);
}
