#include "app/audit/jobs/audit_job_phase_driver.h"

#include "app/audit/jobs/audit_connection_wait.h"
#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/audit_error_classifier.h"
#include "app/audit/jobs/audit_job_interruptions.h"
#include "app/audit/jobs/audit_report_assembler.h"
#include "app/audit/jobs/audit_report_job_lock.h"
#include "app/audit/jobs/backup_audit_inventory_collector.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "app/audit/jobs/backup_audit_report_job_runner.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/engine/interfaces/restore_driver.h"
#include "app/engine/lock/backup_lock.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/file_system_error.h"

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick {

namespace {

using GenerationCase = BackupAuditReportGenerationError::Case;

enum class RunEnd { paused, cancelled, failed };

QDateTime now()
{
    return Clock::shared().now();
}

void log(const QString& message, LogLevel level)
{
    AppLogger::log(message, level);
}

std::optional<GenerationCase> generationCase(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BackupAuditReportGenerationError& own) {
        return own.errorCase();
    } catch (...) {
    }
    return std::nullopt;
}

bool isTaskCancellation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancellationError&) {
        return true;
    } catch (...) {
    }
    return false;
}

RunEnd endFor(std::exception_ptr error, const QString& jobID)
{
    const bool cancelRequested = AuditJobInterruptions::isCancelRequested();
    if (isTaskCancellation(error))
        return cancelRequested ? RunEnd::cancelled : RunEnd::paused;
    if (const std::optional<GenerationCase> own = generationCase(error)) {
        switch (*own) {
        case GenerationCase::cancelled:
            return RunEnd::cancelled;
        case GenerationCase::sliceElapsed:
            log(QStringLiteral("[BackupAuditReport] pausing job ") + jobID
                    + QStringLiteral(" after headless time slice"),
                LogLevel::Info);
            return RunEnd::paused;
        case GenerationCase::backupInProgress:
            log(QStringLiteral("[BackupAuditReport] pausing job ") + jobID + QStringLiteral(" — backup in progress"),
                LogLevel::Info);
            return RunEnd::paused;
        case GenerationCase::timedOut:
            break;
        }
    }
    if (cancelRequested)
        return RunEnd::cancelled;
    switch (AuditErrorClassifier::classify(error)) {
    case AuditErrorDisposition::retryable:
        log(QStringLiteral("[BackupAuditReport] pausing job ") + jobID + QStringLiteral(" (retryable): ")
                + describeException(error),
            LogLevel::Warn);
        return RunEnd::paused;
    case AuditErrorDisposition::skip:
        // A provider answer that cannot change would fail again at every resume: the job ends with a report.
        if (AuditErrorClassifier::isPermanentProviderAnswer(error))
            return RunEnd::failed;
        log(QStringLiteral("[BackupAuditReport] pausing job ") + jobID
                + QStringLiteral(" after unexpected skip-level error: ") + describeException(error),
            LogLevel::Warn);
        return RunEnd::paused;
    case AuditErrorDisposition::fatal:
        break;
    }
    return RunEnd::failed;
}

void throwIfTaskCancelled(const CancellationToken& task)
{
    if (task.isCancelled())
        throw TaskCancellationError();
}

void throwIfStopped(const CancellationToken& task)
{
    throwIfTaskCancelled(task);
    if (AuditJobInterruptions::isCancelRequested())
        throw BackupAuditReportGenerationError(GenerationCase::cancelled);
}

// The phase a resumed job continues in; a paused job goes back to the pass it stopped in.
BackupAuditJobPhase phaseToRun(const BackupAuditJobState& state)
{
    if (state.phase != BackupAuditJobPhase::paused)
        return state.phase;
    if (!state.pendingFolderIDs.isEmpty())
        return BackupAuditJobPhase::discoveringFiles;
    if (state.discoveredFileCount >= 1 || !state.completedFolderIDs.isEmpty())
        return BackupAuditJobPhase::fetchingRevisions;
    return BackupAuditJobPhase::discoveringFiles;
}

struct Assembled {
    std::optional<BackupAuditReport> report;
    std::exception_ptr error;
};

// Off the calling thread: reading every frozen row and writing the report can take a while for large accounts.
Assembled assembleAndStore(BackupAuditJobState state, QString frozenInventoryURL)
{
    Assembled result;
    try {
        const QList<BackupAuditFrozenRevisionRow> rows = BackupAuditJobSidecarStore::readFrozenRows(frozenInventoryURL);
        AuditReportAssembler::logWarnings(state.discoveredCount(), state.failedFileCount, rows.size());
        const QDateTime inventoryCompletedAt = now();
        BackupAuditReport report = AuditReportAssembler::assembleReport(
            state.jobID, state.snapshotCutoff, inventoryCompletedAt, state.frequencyLabel, rows, state.failedFileCount);
        BackupAuditReportStore::shared().save(report);
        result.report = std::move(report);
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

} // namespace

void AuditJobPhaseDriver::checkJobBudget(
    bool headlessSlice, const QDateTime& sliceStartedAt, const CancellationToken& task)
{
    throwIfStopped(task);
    if (BackupLock::shared().isBackupRunning())
        throw BackupAuditReportGenerationError(GenerationCase::backupInProgress);
    if (headlessSlice && sliceStartedAt.secsTo(now()) >= headlessSliceBudget.count())
        throw BackupAuditReportGenerationError(GenerationCase::sliceElapsed);
}

QCoro::Task<void> AuditJobPhaseDriver::runJob(QString jobID, std::optional<QString> frequencyLabel, bool resume,
    std::optional<QString> jobDirectory, bool headlessSlice, CancellationToken task)
{
    const QString directory
        = jobDirectory.value_or(BackupAuditReportStore::shared().inProgressDirectoryURL() + u'/' + jobID);
    const QDateTime sliceStartedAt = now();

    CancellationToken watchdog;
    QCoro::Task<void> watching
        = AuditJobInterruptions::runStallWatchdog(jobID, directory, watchdog, AuditJobInterruptions::watchdogInterval);
    bool holdsLock = false;
    const auto release = [&] {
        watchdog.cancel();
        // Only a lock this run took: a refused run must not free the lock of the run that holds it.
        if (holdsLock)
            AuditReportJobLock::shared().release();
        AuditJobInterruptions::clearRunnerState(jobID);
    };
    const auto releaseClearingGeneration = [&] {
        release();
        AuditReportSettings::clearGenerationState();
        AuditReportSettings::postGenerationChanged();
    };

    holdsLock = AuditReportJobLock::shared().tryAcquire(lockRetries);
    if (!holdsLock) {
        log(QStringLiteral("[BackupAuditReport] could not acquire audit job lock for ") + jobID, LogLevel::Warn);
        release();
        AuditJobInterruptions::reconcileGenerationState();
        co_return;
    }

    QCoro::Task<bool> waiting = BackupAuditReportJobRunner::waitForStorageConnection(storageConnectionAttempts);
    const bool connected = co_await std::move(waiting);
    if (!connected) {
        log(QStringLiteral("[BackupAuditReport] pausing job ") + jobID
                + QStringLiteral(": storage provider not connected after auth wait"),
            LogLevel::Warn);
        // A new job leaves nothing behind; a resumed one waits, paused, for a sign-in or the network.
        if (resume && BackupAuditJobSidecarStore::loadJobState(directory)) {
            AuditJobInterruptions::markJobPaused(jobID, directory);
            if (!headlessSlice)
                AuditConnectionWait::begin();
        }
        release();
        AuditJobInterruptions::reconcileGenerationState();
        co_return;
    }
    AuditConnectionWait::end();

    const QString frozenInventoryURL
        = BackupAuditJobSidecarStore::fileIn(directory, BackupAuditJobSidecarStore::frozenInventoryName);
    std::exception_ptr failure;
    try {
        if (!QDir().mkpath(directory))
            throw FileSystemError(0, QStringLiteral("Could not create the audit job folder \"%1\".").arg(directory));

        BackupAuditJobState state;
        BackupAuditJobPhase phase = BackupAuditJobPhase::discoveringFiles;
        std::optional<BackupAuditJobState> stored
            = resume ? BackupAuditJobSidecarStore::loadJobState(directory) : std::nullopt;
        if (stored) {
            state = std::move(*stored);
            BackupAuditJobSidecarStore::migrateLegacyJobState(state, directory);
            phase = phaseToRun(state);
        } else {
            state = BackupAuditJobState::newJob(jobID, now(), frequencyLabel);
            BackupAuditJobSidecarStore::saveJobState(state, directory);
        }
        AuditReportSettings::markGenerationInProgress();

        const AuditEngineServices services = AuditEngineServices::current();
        QCoro::Task<std::shared_ptr<RestoreDriver>> lookingUp = services.activeRestoreDriver();
        std::shared_ptr<RestoreDriver> restoreDriver = co_await std::move(lookingUp);

        BackupAuditInventoryCollector::Configuration configuration;
        configuration.restoreDriver = std::move(restoreDriver);
        configuration.snapshotCutoff = state.snapshotCutoff;
        configuration.bookmarkEntries = BackupAuditBookmarkCatalog::entries();
        configuration.jobDir = directory;
        configuration.mappingLookup = services.mappingForRemoteFileID;
        configuration.task = task;
        const std::shared_ptr<BackupAuditInventoryCollector> collector
            = BackupAuditInventoryCollector::make(std::move(configuration));
        throwIfTaskCancelled(task);

        const BackupAuditInventoryCollector::IsCancelled isCancelled = &AuditJobInterruptions::isCancelRequested;
        const BackupAuditInventoryCollector::CheckBudget checkBudget
            = [headlessSlice, sliceStartedAt, task] { checkJobBudget(headlessSlice, sliceStartedAt, task); };
        const BackupAuditInventoryCollector::Checkpoint checkpoint = [directory](const BackupAuditJobState& current) {
            AuditJobInterruptions::checkpointJob(current, directory);
        };

        if (phase == BackupAuditJobPhase::discoveringFiles) {
            state.phase = BackupAuditJobPhase::discoveringFiles;
            BackupAuditJobSidecarStore::publishGenerationProgress(state);
            QCoro::Task<BackupAuditJobState> discovering
                = collector->discoverFiles(std::move(state), isCancelled, checkBudget, checkpoint);
            state = co_await std::move(discovering);
            throwIfStopped(task);
            BackupAuditJobSidecarStore::saveJobState(state, directory);
            BackupAuditJobSidecarStore::publishGenerationProgress(state);
            log(QStringLiteral("[BackupAuditReport] discovered ") + QString::number(state.discoveredCount())
                    + QStringLiteral(" cloud files under backup root"),
                LogLevel::Info);
        }

        state.phase = BackupAuditJobPhase::fetchingRevisions;
        BackupAuditJobSidecarStore::publishGenerationProgress(state);
        QCoro::Task<BackupAuditJobState> fetching = collector->fetchRevisions(std::move(state), frozenInventoryURL,
            isCancelled, checkBudget, &AuditJobInterruptions::reportRevisionProgress, checkpoint);
        state = co_await std::move(fetching);

        throwIfStopped(task);
        BackupAuditJobSidecarStore::saveJobState(state, directory);
        BackupAuditJobSidecarStore::publishGenerationProgress(state);

        QFuture<Assembled> assembling = QtConcurrent::run(&assembleAndStore, state, frozenInventoryURL);
        const Assembled assembled = co_await std::move(assembling);
        if (assembled.error)
            std::rethrow_exception(assembled.error);
        const BackupAuditReport& report = *assembled.report;
        if (report.status != BackupAuditReportStatus::failed)
            AuditReportSettings::setLastRunAt(report.reportCompletedAt);
        log(QStringLiteral("[BackupAuditReport] completed job ") + jobID + QStringLiteral(" status=")
                + rawValue(report.status) + QStringLiteral(" files=") + QString::number(report.totalFiles)
                + QStringLiteral(" versions=") + QString::number(report.totalVersions),
            LogLevel::Info);
        state.phase = BackupAuditJobPhase::completed;
        BackupAuditJobSidecarStore::saveJobState(state, directory);
        QDir(directory).removeRecursively();
        releaseClearingGeneration();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    switch (endFor(failure, jobID)) {
    case RunEnd::paused:
        AuditJobInterruptions::markJobPaused(jobID, directory);
        release();
        AuditJobInterruptions::reconcileGenerationState();
        break;
    case RunEnd::cancelled:
        AuditJobInterruptions::markJobCancelled(jobID, directory);
        releaseClearingGeneration();
        break;
    case RunEnd::failed:
        AuditJobInterruptions::storeFailureReport(jobID, directory, frequencyLabel, failure);
        releaseClearingGeneration();
        break;
    }
}

} // namespace tarnwick
