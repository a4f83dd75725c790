#pragma once

#include "core/cancellation_token.h"

#include <QCoroTask>

#include <functional>

namespace tarnwick {

// Waits between attempts, in seconds: no growth and no jitter for the first try, then doubling per attempt up to a
// ceiling, stretched by at most 20 %.
class RetryPolicy {
public:
    // Attempt 0 or below: the base delay unchanged. Otherwise min(base × 2^attempt, max) × (1 + min(jitter(), 0.2)),
    // capped again; a negative or NaN jitter gives no stretch.
    static double delay(int attempt, double baseDelay, double maxDelay, const std::function<double()>& jitter);

    // Waits as delay() would with a jitter drawn uniformly from 0.1 to 0.2. Cancelling ends the wait at once; the
    // cancellation is not reported.
    static QCoro::Task<void> sleep(int attempt, double baseDelay, double maxDelay, CancellationToken cancellation = {});

    // A jitter source uniform in [low, high], drawn from the shared random source at each call.
    static std::function<double()> uniformJitter(double low, double high);

    // The wait of sleep() for a jitter fraction `u`, before it is turned into a duration.
    static double sleepDelay(int attempt, double baseDelay, double maxDelay, double u);
};

} // namespace tarnwick
