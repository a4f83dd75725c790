#include "core/retry/retry_policy.h"

#include "core/core_tarnwick_constants.h"
#include "core/random_source.h"
#include "core/sleeper.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tarnwick {

double RetryPolicy::delay(int attempt, double baseDelay, double maxDelay, const std::function<double()>& jitter)
{
    if (attempt <= 0)
        return baseDelay;
    const double capped = std::min(baseDelay * std::pow(2.0, attempt), maxDelay);
    const double j = jitter();
    const double factor = (j >= 0) ? 1 + std::min(j, 0.2) : 1.0; // NaN fails the comparison too
    return std::min(capped * factor, maxDelay);
}

double RetryPolicy::sleepDelay(int attempt, double baseDelay, double maxDelay, double u)
{
    if (attempt <= 0)
        return baseDelay;
    const double capped = std::min(baseDelay * std::pow(2.0, attempt), maxDelay);
    return std::min(capped * (1 + u), maxDelay);
}

QCoro::Task<void> RetryPolicy::sleep(int attempt, double baseDelay, double maxDelay, CancellationToken cancellation)
{
    double u = 0;
    if (attempt > 0) {
        u = RandomSource::shared().uniform(
            CoreTarnwickConstants::jitterRange.lower, CoreTarnwickConstants::jitterRange.upper);
    }
    const double seconds = sleepDelay(attempt, baseDelay, maxDelay, u);
    // Negative or non-finite waits cannot be slept; they end at once.
    if (!std::isfinite(seconds) || seconds <= 0)
        co_return;
    const auto duration = std::chrono::milliseconds(static_cast<qint64>(std::min(seconds, 9.0e15) * 1000.0));
    QCoro::Task<void> wait = Sleeper::shared().sleepCancellable(duration, std::move(cancellation));
    co_await std::move(wait);
}

std::function<double()> RetryPolicy::uniformJitter(double low, double high)
{
    return [low, high] { return RandomSource::shared().uniform(low, high); };
}

} // namespace tarnwick
