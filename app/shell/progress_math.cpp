#include "app/shell/progress_math.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

ProgressMath* ProgressMath::create(QQmlEngine*, QJSEngine*)
{
    return new ProgressMath();
}

double ProgressMath::clampedUnit(double fraction)
{
    if (std::isnan(fraction))
        return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

double ProgressMath::clampedFraction(double value, double total)
{
    if (!std::isfinite(value) || !std::isfinite(total) || total <= 0)
        return 0;
    return clampedUnit(value / total);
}

int ProgressMath::wholePercent(double fraction)
{
    return static_cast<int>(std::floor(clampedUnit(fraction) * 100.0));
}

double ProgressMath::forwardOnly(double displayed, double value, double total)
{
    const double safeDisplayed = std::isfinite(displayed) ? displayed : 0;
    if (!std::isfinite(total) || total <= 0)
        return safeDisplayed;
    const double target = std::isnan(value) ? 0 : std::clamp(value, 0.0, total);
    return std::max(safeDisplayed, target);
}

} // namespace tarnwick
