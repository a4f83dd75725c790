#pragma once

#include "core/error.h"

namespace tarnwick {

// The audit engine's own reasons to stop a job.
class BackupAuditReportGenerationError : public Error {
public:
    static constexpr auto domainName = "BackupAuditReportGenerationError";

    enum class Case {
        cancelled, // the user asked to cancel the job
        timedOut, // a folder listing or one file's revision fetch ran past its time limit
        sliceElapsed, // a headless time slice used up its time
        backupInProgress, // a backup started while the job ran
    };

    explicit BackupAuditReportGenerationError(Case errorCase);

    Case errorCase() const { return static_cast<Case>(code()); }
};

// The work noticed that its task was cancelled (by the cancel action, the stall watchdog or the end of the process).
class TaskCancellationError : public Error {
public:
    static constexpr auto domainName = "TaskCancellation";

    TaskCancellationError();
};

} // namespace tarnwick
