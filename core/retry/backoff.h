#pragma once

#include <functional>

namespace tarnwick {

// Exponential backoff with a ceiling and a random stretch, in seconds.
class Backoff {
public:
    // Below attempt 1 the base delay comes back unchanged (no jitter, no ceiling). Otherwise
    // min(base × 2^attempt, max) is stretched by 1 + min(maxJitter, random()) and capped again; a negative or NaN
    // draw counts as 0.
    static double delay(
        int attempt, double baseDelay, double maxDelay, double maxJitter, const std::function<double()>& random);
};

} // namespace tarnwick
