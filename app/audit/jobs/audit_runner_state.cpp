#include "app/audit/jobs/audit_runner_state.h"

namespace tarnwick {

AuditRunnerState& AuditRunnerState::shared()
{
    static AuditRunnerState* state = new AuditRunnerState();
    return *state;
}

AuditRunnerState::Snapshot AuditRunnerState::snapshot()
{
    std::lock_guard guard(m_lock);
    return m_state;
}

bool AuditRunnerState::isCancelRequested()
{
    std::lock_guard guard(m_lock);
    return m_state.isCancelRequested;
}

bool AuditRunnerState::claim(const QString& jobID)
{
    std::lock_guard guard(m_lock);
    if (m_state.currentJobID)
        return false;
    m_state.currentJobID = jobID;
    m_state.isCancelRequested = false;
    m_state.stallWatchdogFired = false;
    return true;
}

void AuditRunnerState::setRunningTask(const QString& jobID, CancellationToken task)
{
    std::lock_guard guard(m_lock);
    // A run that already ended has cleared the runner; its task is not kept.
    if (m_state.currentJobID == jobID)
        m_state.runningTask = std::move(task);
}

std::optional<CancellationToken> AuditRunnerState::requestCancel()
{
    std::lock_guard guard(m_lock);
    m_state.isCancelRequested = true;
    m_state.stallWatchdogFired = false;
    return m_state.runningTask;
}

std::optional<std::optional<CancellationToken>> AuditRunnerState::fireStallWatchdog()
{
    std::lock_guard guard(m_lock);
    if (m_state.stallWatchdogFired)
        return std::nullopt;
    m_state.stallWatchdogFired = true;
    return m_state.runningTask;
}

bool AuditRunnerState::clear(const QString& jobID)
{
    std::lock_guard guard(m_lock);
    if (m_state.currentJobID != jobID)
        return false;
    m_state = Snapshot {};
    return true;
}

void AuditRunnerState::clearAll()
{
    std::lock_guard guard(m_lock);
    m_state = Snapshot {};
}

} // namespace tarnwick
