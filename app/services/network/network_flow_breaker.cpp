#include "app/services/network/network_flow_breaker.h"

#include "core/clock.h"
#include "core/sleeper.h"
#include "core/storage/storage_error.h"

#include <cmath>

namespace tarnwick {

NetworkFlowBreaker& NetworkFlowBreaker::shared()
{
    static NetworkFlowBreaker* instance = new NetworkFlowBreaker();
    return *instance;
}

void NetworkFlowBreaker::trip(double seconds)
{
    const QDateTime candidate = Clock::shared().now().addMSecs(std::llround(seconds * 1000.0));
    std::lock_guard guard(m_mutex);
    if (m_cooldownUntil && *m_cooldownUntil > candidate)
        return;
    m_cooldownUntil = candidate;
}

std::optional<QDateTime> NetworkFlowBreaker::cooldownUntil() const
{
    std::lock_guard guard(m_mutex);
    return m_cooldownUntil;
}

QCoro::Task<void> NetworkFlowBreaker::waitIfCoolingDown(CancellationToken cancellation)
{
    const std::optional<QDateTime> until = cooldownUntil();
    const QDateTime now = Clock::shared().now();
    if (!until || *until <= now)
        co_return;
    auto wait = Sleeper::shared().sleepCancellable(std::chrono::milliseconds(now.msecsTo(*until)), cancellation);
    co_await std::move(wait);
    if (cancellation.isCancelled())
        throw StorageError::cancelled();
}

} // namespace tarnwick
