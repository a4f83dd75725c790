#pragma once

#include "core/cancellation_token.h"

#include <QCoroTask>
#include <QDateTime>

#include <mutex>
#include <optional>

namespace tarnwick {

// A process-wide cool-down for network work. A component that sees the network stack in distress trips it;
// every attempt of a retried network operation first waits until the cool-down has passed.
class NetworkFlowBreaker {
public:
    static NetworkFlowBreaker& shared();

    // Moves the end of the cool-down to now + `seconds`, unless it already lies later.
    void trip(double seconds);

    // Returns once the cool-down read at the start has passed. A later trip does not lengthen a wait in progress;
    // it applies to the next call. Cancelling ends the wait at once with StorageError::cancelled(), as does a
    // cancelled token when a cool-down is running.
    QCoro::Task<void> waitIfCoolingDown(CancellationToken cancellation);

    std::optional<QDateTime> cooldownUntil() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QDateTime> m_cooldownUntil;
};

} // namespace tarnwick
