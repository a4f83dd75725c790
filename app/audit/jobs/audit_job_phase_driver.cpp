/*
 * Runs one audit job from its lock to its end. runJob takes the audit job lock and waits for the
 * storage connection. runPhases then loads or creates the job state and drives the inventory
 * collector through discovery and the revisions pass, and complete assembles and stores the report
 * away from the run's thread. Any exception from those steps is turned by endFor into a pause, a
 * cancel or a failure, and that end's file work is queued on the job writer after everything the
 * run handed over. Every return goes through one of the two release lambdas, which stop the stall
 * watchdog and clear the runner state.
 */
#include "app/audit/jobs/audit_job_phase_driver.h"

#include "app/audit/jobs/audit_connection_wait.h"
#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/audit_error_classifier.h"
#include "app/audit/jobs/audit_job_interruptions.h"
#include "app/audit/jobs/audit_job_writer.h"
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

// The ways a run ends other than completion; endFor picks one, and runJob maps each to its file
// work and its release.
enum class RunEnd { paused, cancelled, failed };

QDateTime now()
{
    return Clock::shared().now();
}

void log(const QString& message, LogLevel level)
{
    AppLogger::log(message, level);
}

// Rethrows the pointer only to test its type: the case comes back for the job's own generation
// error, and nullopt for any other exception.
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

// The order of the tests sets the end. A task cancellation becomes a cancel only when the user
// asked, so a stall watchdog cancel becomes a pause. Next come the job's own cases, then any
// pending user cancel, then the classifier. For example, a timedOut generation error with no
// cancel request reaches the classifier; if that says retryable, the job pauses.
RunEnd endFor(std::exception_ptr error, const QString& jobID)
{
    // Read once, so the task-cancellation branch and the later fallback see the same answer.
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
            // A time-out has no fixed end of its own and is judged like any other error below.
            break;
        }
    }
    // A user cancel outranks the error's classification: any other error after a cancel request
    // ends the job as cancelled.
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

// Throws the type that endFor maps to a pause or a cancel, depending on whether the user asked.
void throwIfTaskCancelled(const CancellationToken& task)
{
    if (task.isCancelled())
        throw TaskCancellationError();
}

void throwIfStopped(const CancellationToken& task)
{
    // The task's own cancellation is tested first, so a watchdog or slice stop is not reported as
    // a user cancel.
    throwIfTaskCancelled(task);
    if (AuditJobInterruptions::isCancelRequested())
        throw BackupAuditReportGenerationError(GenerationCase::cancelled);
}

// The phase a resumed job continues in; a paused job goes back to the pass it stopped in.
BackupAuditJobPhase phaseToRun(const BackupAuditJobState& state)
{
    // A state that is not paused runs its recorded phase as is.
    if (state.phase != BackupAuditJobPhase::paused)
        return state.phase;
    // For example, a paused job with folders still pending goes back to discovery.
    if (!state.pendingFolderIDs.isEmpty())
        return BackupAuditJobPhase::discoveringFiles;
    // With none pending but at least one file found or one folder done, discovery is over and the
    // revisions pass resumes. A job with nothing at all restarts discovery below.
    if (state.discoveredFileCount >= 1 || !state.completedFolderIDs.isEmpty())
        return BackupAuditJobPhase::fetchingRevisions;
    return BackupAuditJobPhase::discoveringFiles;
}

// The state a resumed job continues from: its counters corrected from the journals and a legacy layout migrated.
// Reading every journal of a large job takes a while, so this runs away from the run's thread.
std::optional<BackupAuditJobState> loadForResume(QString directory)
{
    // No stored state means nullopt, which runPhases treats as a new job; migration runs only on a
    // state that loaded.
    std::optional<BackupAuditJobState> state = BackupAuditJobSidecarStore::loadJobState(directory);
    if (state)
        BackupAuditJobSidecarStore::migrateLegacyJobState(*state, directory);
    return state;
}

struct Assembled {
    // The report itself is large for a large account: only what the run needs of it comes back.
    std::optional<BackupAuditReportSummary> summary;
    std::exception_ptr error;
};

// Off the calling thread: reading every frozen row and writing the report can take a while for large accounts.
Assembled assembleAndStore(BackupAuditJobState state, QString frozenInventoryURL)
{
    // Every exception is caught here and carried back in the struct, so complete can rethrow it on
    // the run's thread.
    Assembled result;
    try {
        BackupAuditReport report;
        {
            // The rows are let go once the report is assembled: the two of them are the job's largest step.
            const QList<BackupAuditFrozenRevisionRow> rows
                = BackupAuditJobSidecarStore::readFrozenRows(frozenInventoryURL);
            AuditReportAssembler::logWarnings(state.discoveredCount(), state.failedFileCount, rows.size());
            // The inventory's completion time is the moment of assembly, not the moment the
            // revisions pass ended.
            const QDateTime inventoryCompletedAt = now();
            report = AuditReportAssembler::assembleReport(state.jobID, state.snapshotCutoff, inventoryCompletedAt,
                state.frequencyLabel, rows, state.failedFileCount);
        }
        BackupAuditReportStore::shared().save(report);
        // Set only after the save succeeded, so complete finds a summary whenever error is empty.
        result.summary = report.summary();
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

} // namespace

// The stop checks come first, then a running backup, then the slice clock. For example, a headless
// slice started at 10:00:00 and checked at 10:10:00 has 600 s elapsed, which is at least the 600 s
// budget, so the run throws sliceElapsed and pauses. A run that is not headless never hits the
// clock test.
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
    // With no directory given, the job lives at the in-progress folder plus "/" plus the job id.
    const QString directory
        = jobDirectory.value_or(BackupAuditReportStore::shared().inProgressDirectoryURL() + u'/' + jobID);
    // Stamped before the lock and the connection wait, so those waits count against a headless
    // slice's budget.
    const QDateTime sliceStartedAt = now();

    // The watchdog has its own token, so release can stop it without touching the run's task.
    CancellationToken watchdog;
    QCoro::Task<void> watching
        = AuditJobInterruptions::runStallWatchdog(jobID, directory, watchdog, AuditJobInterruptions::watchdogInterval);
    bool holdsLock = false;
    // Captures by reference: holdsLock is read when release runs, not when the lambda is made.
    const auto release = [&] {
        watchdog.cancel();
        // Only a lock this run took: a refused run must not free the lock of the run that holds it.
        if (holdsLock)
            AuditReportJobLock::shared().release();
        AuditJobInterruptions::clearRunnerState(jobID);
    };
    // For the ends after which the job will not resume (completed, cancelled, failed): the
    // generation flag is cleared outright and the change posted.
    const auto releaseClearingGeneration = [&] {
        release();
        AuditReportSettings::clearGenerationState();
        AuditReportSettings::postGenerationChanged();
    };

    holdsLock = AuditReportJobLock::shared().tryAcquire(lockRetries);
    if (!holdsLock) {
        log(QStringLiteral("[BackupAuditReport] could not acquire audit job lock for ") + jobID, LogLevel::Warn);
        release();
        // Reconciled rather than cleared: the run that holds the lock, or a resumable job on disk,
        // may still own the generation flag.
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
        if (resume && BackupAuditJobSidecarStore::readJobState(directory)) {
            AuditJobInterruptions::markJobPaused(jobID, directory);
            if (!headlessSlice)
                AuditConnectionWait::begin();
        }
        release();
        AuditJobInterruptions::reconcileGenerationState();
        co_return;
    }
    // Once connected, any earlier wait for a sign-in or the network is over.
    AuditConnectionWait::end();

    // Every file of the job is written on the writer's queue, never on the thread this run resumes on.
    const auto writer = std::make_shared<AuditJobWriter>(directory);
    std::exception_ptr failure;
    try {
        // Inside the try, so a folder that cannot be made goes through endFor like any other
        // error.
        if (!QDir().mkpath(directory))
            throw FileSystemError(0, QStringLiteral("Could not create the audit job folder \"%1\".").arg(directory));
        QCoro::Task<BackupAuditJobState> running
            = runPhases(jobID, frequencyLabel, resume, writer, headlessSlice, sliceStartedAt, task);
        const BackupAuditJobState state = co_await std::move(running);
        QCoro::Task<void> completing = complete(state, writer);
        co_await std::move(completing);
        // Reached only when both the phases and complete returned without throwing.
        releaseClearingGeneration();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // What the run handed over lands before its end is written.
    const RunEnd end = endFor(failure, jobID);
    // The first settle writes the lines still gathered before the end is queued; a failed flush is
    // dropped, since endFor already holds the reason.
    QCoro::Task<void> settling = writer->settle();
    co_await std::move(settling);
    // Everything is captured by value, because the lambda runs later on the writer's queue.
    writer->run([end, jobID, directory, frequencyLabel, failure] {
        switch (end) {
        case RunEnd::paused:
            AuditJobInterruptions::markJobPaused(jobID, directory);
            break;
        case RunEnd::cancelled:
            AuditJobInterruptions::markJobCancelled(jobID, directory);
            break;
        case RunEnd::failed:
            AuditJobInterruptions::storeFailureReport(jobID, directory, frequencyLabel, failure);
            break;
        }
    });
    // Waits for the end's file work, so the lock is not released while the job folder is half
    // written.
    QCoro::Task<void> ending = writer->settle();
    co_await std::move(ending);
    // A paused job stays resumable, so the generation flag is only reconciled with what is on
    // disk.
    if (end == RunEnd::paused) {
        release();
        AuditJobInterruptions::reconcileGenerationState();
    } else {
        releaseClearingGeneration();
    }
}

QCoro::Task<BackupAuditJobState> AuditJobPhaseDriver::runPhases(QString jobID, std::optional<QString> frequencyLabel,
    bool resume, std::shared_ptr<AuditJobWriter> writer, bool headlessSlice, QDateTime sliceStartedAt,
    CancellationToken task)
{
    const QString directory = writer->jobDirectory();
    BackupAuditJobState state;
    BackupAuditJobPhase phase = BackupAuditJobPhase::discoveringFiles;
    std::optional<BackupAuditJobState> stored;
    if (resume) {
        // Loaded on a pool thread; a resume that finds no state falls through to the new-job
        // branch.
        QFuture<std::optional<BackupAuditJobState>> loading = QtConcurrent::run(&loadForResume, directory);
        stored = co_await std::move(loading);
    }
    if (stored) {
        state = std::move(*stored);
        phase = phaseToRun(state);
    } else {
        state = BackupAuditJobState::newJob(jobID, now(), frequencyLabel);
        // Checkpointing flushes first and then queues the state's save and progress; drain waits
        // for both and throws any report-journal failure.
        writer->checkpoint(state);
        // A new job is on disk before its first request, so that a process that dies at any point after can resume it.
        QCoro::Task<void> written = writer->drain();
        co_await std::move(written);
    }
    // Marked only once a state exists on disk or has been loaded.
    AuditReportSettings::markGenerationInProgress();

    const AuditEngineServices services = AuditEngineServices::current();
    QCoro::Task<std::shared_ptr<RestoreDriver>> lookingUp = services.activeRestoreDriver();
    std::shared_ptr<RestoreDriver> restoreDriver = co_await std::move(lookingUp);

    BackupAuditInventoryCollector::Configuration configuration;
    configuration.restoreDriver = std::move(restoreDriver);
    configuration.snapshotCutoff = state.snapshotCutoff;
    configuration.bookmarkEntries = BackupAuditBookmarkCatalog::entries();
    configuration.jobDir = directory;
    configuration.writer = writer;
    configuration.mappingLookup = services.mappingForRemoteFileID;
    configuration.task = task;
    const std::shared_ptr<BackupAuditInventoryCollector> collector
        = BackupAuditInventoryCollector::make(std::move(configuration));
    // Checked after the restore driver lookup and the collector setup, which may have taken a
    // while.
    throwIfTaskCancelled(task);

    const BackupAuditInventoryCollector::IsCancelled isCancelled = &AuditJobInterruptions::isCancelRequested;
    const BackupAuditInventoryCollector::CheckBudget checkBudget
        = [headlessSlice, sliceStartedAt, task] { checkJobBudget(headlessSlice, sliceStartedAt, task); };
    const BackupAuditInventoryCollector::Checkpoint checkpoint
        = [writer](const BackupAuditJobState& current) { writer->checkpoint(current); };
    const BackupAuditInventoryCollector::Progress progress
        = [writer](int done, int total, const std::optional<QDateTime>& at) {
              writer->reportRevisionProgress(done, total, at);
          };

    // A job resumed into the revisions pass skips discovery entirely.
    if (phase == BackupAuditJobPhase::discoveringFiles) {
        state.phase = BackupAuditJobPhase::discoveringFiles;
        writer->publishProgress(state);
        QCoro::Task<BackupAuditJobState> discovering
            = collector->discoverFiles(std::move(state), isCancelled, checkBudget, checkpoint);
        state = co_await std::move(discovering);
        // Checked again after the pass returns, so a stop seen at its end throws before discovery
        // is checkpointed as finished.
        throwIfStopped(task);
        writer->checkpoint(state);
        log(QStringLiteral("[BackupAuditReport] discovered ") + QString::number(state.discoveredCount())
                + QStringLiteral(" cloud files under backup root"),
            LogLevel::Info);
    }

    // The revisions pass always runs, both right after discovery and on a resume.
    state.phase = BackupAuditJobPhase::fetchingRevisions;
    writer->publishProgress(state);
    QCoro::Task<BackupAuditJobState> fetching = collector->fetchRevisions(std::move(state),
        BackupAuditJobSidecarStore::fileIn(directory, BackupAuditJobSidecarStore::frozenInventoryName), isCancelled,
        checkBudget, progress, checkpoint);
    state = co_await std::move(fetching);
    throwIfStopped(task);
    writer->checkpoint(state);
    // The drain puts every frozen row on disk, and surfaces any journal failure, before complete
    // reads them back.
    QCoro::Task<void> writing = writer->drain();
    co_await std::move(writing);
    co_return state;
}

QCoro::Task<void> AuditJobPhaseDriver::complete(BackupAuditJobState state, std::shared_ptr<AuditJobWriter> writer)
{
    const QString directory = writer->jobDirectory();
    const QString frozenInventoryURL
        = BackupAuditJobSidecarStore::fileIn(directory, BackupAuditJobSidecarStore::frozenInventoryName);
    // The state is copied into the pool task, so the later checkpoint below still has it.
    QFuture<Assembled> assembling = QtConcurrent::run(&assembleAndStore, state, frozenInventoryURL);
    const Assembled assembled = co_await std::move(assembling);
    // A failed assembly or save reaches runJob's catch and is ended there like a phase error.
    if (assembled.error)
        std::rethrow_exception(assembled.error);
    const BackupAuditReportSummary& report = *assembled.summary;
    // A report whose status is failed does not move the last-run time.
    if (report.status != BackupAuditReportStatus::failed)
        AuditReportSettings::setLastRunAt(report.reportCompletedAt);
    log(QStringLiteral("[BackupAuditReport] completed job ") + state.jobID + QStringLiteral(" status=")
            + rawValue(report.status) + QStringLiteral(" files=") + QString::number(report.totalFiles)
            + QStringLiteral(" versions=") + QString::number(report.totalVersions),
        LogLevel::Info);
    state.phase = BackupAuditJobPhase::completed;
    // The completed state is written before the folder removal queued after it, so the queue keeps
    // that order.
    writer->checkpoint(state);
    writer->run([directory] { QDir(directory).removeRecursively(); });
    QCoro::Task<void> removing = writer->settle();
    co_await std::move(removing);
}

} // namespace tarnwick
