#pragma once

#include "core/cancellation_token.h"

#include <QString>

#include <mutex>
#include <optional>

namespace tarnwick {

// The one audit job this process runs, under the runner lock. The lock guards these four fields only and is never
// held across file work, a notification or an await.
class AuditRunnerState {
public:
    struct Snapshot {
        std::optional<QString> currentJobID;
        bool isCancelRequested = false;
        bool stallWatchdogFired = false;
        // Cancels the running job's task.
        std::optional<CancellationToken> runningTask;
    };

    static AuditRunnerState& shared();

    Snapshot snapshot();
    bool isCancelRequested();
    // Claims the runner for a job unless one is already running here; clears both flags.
    bool claim(const QString& jobID);
    void setRunningTask(const QString& jobID, CancellationToken task);
    // Sets the cancel flag, clears the watchdog flag and hands back the running task.
    std::optional<CancellationToken> requestCancel();
    // Marks the watchdog as fired and hands back the running task; none when it had already fired.
    std::optional<std::optional<CancellationToken>> fireStallWatchdog();
    // Clears everything when the runner belongs to `jobID`; answers whether it did.
    bool clear(const QString& jobID);
    void clearAll();

private:
    std::mutex m_lock;
    Snapshot m_state;
};

} // namespace tarnwick
