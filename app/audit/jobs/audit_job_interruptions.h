#pragma once

#include "app/audit/records/backup_audit_job_state.h"
#include "core/cancellation_token.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

namespace tarnwick {

// The ends of an audit job other than completion (pause, cancel, failure report), the stall watchdog that pauses
// a job that no longer makes progress, the revisions pass's progress, and the reconciliation of
// the shared generation settings with the job directory on disk. Nothing here throws.
class AuditJobInterruptions {
public:
    AuditJobInterruptions() = delete;

    static constexpr std::chrono::seconds stallLimit { 900 };
    static constexpr std::chrono::seconds watchdogInterval { 60 };
    static constexpr std::chrono::milliseconds progressPostInterval { 250 };

    static bool isCancelRequested();
    // Clears the runner state when it belongs to `jobID`, so a late end of an earlier job never clears a newer one.
    static void clearRunnerState(const QString& jobID);
    static void clearStaleGenerationState();
    // A resumable job on disk keeps the generation flag and its progress text; with none, and no job running in
    // this process, a set flag is stale and cleared.
    static void reconcileGenerationState();
    // Removes the deferral reason only when it is the backup one.
    static void clearBackupDeferralReason();

    // The revisions pass's progress: the settings on every call, the change notification at most every 0.25 s.
    // Any thread.
    static void reportRevisionProgress(int done, int total, const std::optional<QDateTime>& at);

    static void markJobPaused(const QString& jobID, const QString& jobDirectory);
    // Records the cancellation and deletes the job directory.
    static void markJobCancelled(const QString& jobID, const QString& jobDirectory);
    // Stores a failed (already viewed) report under the job id and deletes the job directory.
    static void storeFailureReport(const QString& jobID, const QString& jobDirectory,
        const std::optional<QString>& frequencyLabel, std::exception_ptr error);

    // Every `interval` until `watchdog` is cancelled, checks the job once (and once more after a cancelled sleep).
    static QCoro::Task<void> runStallWatchdog(
        QString jobID, QString jobDirectory, CancellationToken watchdog, std::chrono::milliseconds interval);
    // One check: when the job has made no progress for 900 seconds in discovery or the revisions pass, cancels the
    // running job task once per run (the job then pauses). Answers whether it did.
    static bool checkForStall(const QString& jobID, const QString& jobDirectory);
};

} // namespace tarnwick
