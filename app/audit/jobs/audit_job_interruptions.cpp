#include "app/audit/jobs/audit_job_interruptions.h"

#include "app/audit/audit_report_wording.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/sleeper.h"

#include <QDir>

#include <atomic>

namespace tarnwick {

namespace {

std::atomic<qint64> lastProgressPostMSecs { 0 };

void removeJobDirectory(const QString& jobDirectory)
{
    QDir(jobDirectory).removeRecursively();
}

} // namespace

bool AuditJobInterruptions::isCancelRequested()
{
    return AuditRunnerState::shared().isCancelRequested();
}

void AuditJobInterruptions::clearRunnerState(const QString& jobID)
{
    AuditRunnerState::shared().clear(jobID);
}

void AuditJobInterruptions::clearStaleGenerationState()
{
    AuditReportSettings::clearGenerationState();
    AuditReportSettings::postGenerationChanged();
    AuditRunnerState::shared().clearAll();
}

void AuditJobInterruptions::reconcileGenerationState()
{
    const std::optional<BackupAuditJobSidecarStore::Job> job
        = BackupAuditJobSidecarStore::inProgressJob(BackupAuditReportStore::shared());
    if (!job) {
        // A job this process runs may not have written its state yet (it waits for the lock or the connection);
        // its flag is not stale, and clearing the runner would let a second job start beside it.
        if (AuditReportSettings::generationInProgress() && !AuditRunnerState::shared().snapshot().currentJobID)
            clearStaleGenerationState();
        return;
    }
    AuditReportSettings::markGenerationInProgress();
    BackupAuditJobSidecarStore::publishGenerationProgress(job->state);
}

void AuditJobInterruptions::clearBackupDeferralReason()
{
    if (AuditReportSettings::lastDeferredReason() != AuditReportWording::backupDeferralReason())
        return;
    AuditReportSettings::setLastDeferredReason(std::nullopt);
    AuditReportSettings::postGenerationChanged();
}

void AuditJobInterruptions::reportRevisionProgress(int done, int total, const std::optional<QDateTime>& at)
{
    AuditReportSettings::recordRevisionProgress(done, total, at);
    const qint64 nowMSecs = Clock::shared().now().toMSecsSinceEpoch();
    qint64 last = lastProgressPostMSecs.load();
    // A clock set back does not silence the announcements until it has caught up again.
    if (nowMSecs >= last && nowMSecs - last < progressPostInterval.count())
        return;
    if (lastProgressPostMSecs.compare_exchange_strong(last, nowMSecs))
        AuditReportSettings::postGenerationChanged();
}

void AuditJobInterruptions::markJobPaused(const QString& jobID, const QString& jobDirectory)
{
    AppLogger::log(
        QStringLiteral("[BackupAuditReport] paused job ") + jobID + QStringLiteral(" (will resume from checkpoint)"),
        LogLevel::Info);
    std::optional<BackupAuditJobState> state = BackupAuditJobSidecarStore::readJobState(jobDirectory);
    if (!state)
        return;
    state->phase = BackupAuditJobPhase::paused;
    BackupAuditJobSidecarStore::saveJobState(*state, jobDirectory);
    AuditReportSettings::markGenerationInProgress();
    BackupAuditJobSidecarStore::publishGenerationProgress(*state);
}

void AuditJobInterruptions::markJobCancelled(const QString& jobID, const QString& jobDirectory)
{
    AppLogger::log(QStringLiteral("[BackupAuditReport] cancelled job ") + jobID, LogLevel::Info);
    if (std::optional<BackupAuditJobState> state = BackupAuditJobSidecarStore::readJobState(jobDirectory)) {
        state->phase = BackupAuditJobPhase::cancelled;
        BackupAuditJobSidecarStore::saveJobState(*state, jobDirectory);
    }
    removeJobDirectory(jobDirectory);
}

void AuditJobInterruptions::storeFailureReport(const QString& jobID, const QString& jobDirectory,
    const std::optional<QString>& frequencyLabel, std::exception_ptr error)
{
    AppLogger::log(QStringLiteral("[BackupAuditReport] generation failed job ") + jobID + QStringLiteral(": ")
            + describeException(error),
        LogLevel::Error);
    BackupAuditReport report;
    report.id = jobID;
    report.snapshotCutoff = Clock::shared().now();
    report.reportCompletedAt = Clock::shared().now();
    report.status = BackupAuditReportStatus::failed;
    report.frequencyLabel = frequencyLabel;
    report.disclaimer = AuditReportWording::failureText();
    report.viewed = true;
    try {
        BackupAuditReportStore::shared().save(report);
    } catch (...) {
        AppLogger::log(
            QStringLiteral("[BackupAuditReport] failed to save failure report: ") + describeCurrentException(),
            LogLevel::Error);
    }
    removeJobDirectory(jobDirectory);
}

QCoro::Task<void> AuditJobInterruptions::runStallWatchdog(
    QString jobID, QString jobDirectory, CancellationToken watchdog, std::chrono::milliseconds interval)
{
    // A real timer, whatever sleeper tests install: the watchdog must never spin.
    TimerSleeper sleeper;
    while (!watchdog.isCancelled()) {
        QCoro::Task<void> sleeping = sleeper.sleepCancellable(interval, watchdog);
        co_await std::move(sleeping);
        if (checkForStall(jobID, jobDirectory))
            co_return;
    }
}

bool AuditJobInterruptions::checkForStall(const QString& jobID, const QString& jobDirectory)
{
    const std::optional<BackupAuditJobState> state = BackupAuditJobSidecarStore::readJobState(jobDirectory);
    if (!state || state->jobID != jobID)
        return false;
    if (state->phase != BackupAuditJobPhase::discoveringFiles && state->phase != BackupAuditJobPhase::fetchingRevisions)
        return false;
    const std::optional<QDateTime> reference = state->lastProgressAt ? state->lastProgressAt : state->lastCheckpointAt;
    if (!reference || reference->secsTo(Clock::shared().now()) < stallLimit.count())
        return false;
    const std::optional<std::optional<CancellationToken>> running = AuditRunnerState::shared().fireStallWatchdog();
    if (!running)
        return false;
    AppLogger::log(QStringLiteral("[BackupAuditReport] stall watchdog: no progress for 900s on job ") + jobID
            + QStringLiteral(" at phase ") + rawValue(state->phase) + QStringLiteral(" revisions=")
            + QString::number(state->completedCount()) + QStringLiteral(" — pausing for resume"),
        LogLevel::Warn);
    if (*running)
        (*running)->cancel();
    return true;
}

} // namespace tarnwick
