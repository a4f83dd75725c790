#include "core/retry/backoff.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

double Backoff::delay(
    int attempt, double baseDelay, double maxDelay, double maxJitter, const std::function<double()>& random)
{
    if (attempt < 1)
        return baseDelay;
    const double capped = std::min(baseDelay * std::pow(2.0, attempt), maxDelay);
    double r = random();
    if (std::isnan(r) || r < 0)
        r = 0;
    const double j = std::min(maxJitter, r);
    return std::min((1 + j) * capped, maxDelay);
}

} // namespace tarnwick
