#pragma once

#include "app/audit/records/backup_audit_job_state.h"
#include "core/cancellation_token.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tarnwick {

class AuditJobWriter;

// One run of an audit job: takes the audit job lock, waits for the storage connection, loads or creates the job's
// state, drives the inventory collector through discovery and the revisions pass, and either completes the job
// (assembles and stores the report) or ends it paused, cancelled or failed. Every way out releases the lock and the
// runner state, so a paused job can be resumed by a later run here or in a headless process.
class AuditJobPhaseDriver {
public:
    AuditJobPhaseDriver() = delete;

    static constexpr std::chrono::seconds headlessSliceBudget { 600 };
    static constexpr int storageConnectionAttempts = 50;
    static constexpr int lockRetries = 2;

    // Never throws. `task` is the run's task: cancelling it stops the run at its next check (a pause, or a cancel
    // when the user asked for one).
    static QCoro::Task<void> runJob(QString jobID, std::optional<QString> frequencyLabel, bool resume,
        std::optional<QString> jobDirectory, bool headlessSlice, CancellationToken task);

    // Asked before every folder and batch; throws when the run must stop now.
    static void checkJobBudget(bool headlessSlice, const QDateTime& sliceStartedAt, const CancellationToken& task);

private:
    // Loads or creates the job's state and drives discovery and the revisions pass; the state in phase assembling,
    // every file written.
    static QCoro::Task<BackupAuditJobState> runPhases(QString jobID, std::optional<QString> frequencyLabel, bool resume,
        std::shared_ptr<AuditJobWriter> writer, bool headlessSlice, QDateTime sliceStartedAt, CancellationToken task);
    // Assembles and stores the report, then removes the job's folder.
    static QCoro::Task<void> complete(BackupAuditJobState state, std::shared_ptr<AuditJobWriter> writer);
};

} // namespace tarnwick
