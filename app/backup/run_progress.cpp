#include "app/backup/run_progress.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

double RunProgress::fraction(qint64 uploadedBytes, qint64 workBytes, qint64 finishedFiles, qint64 workCount)
{
    double bytePart = 0;
    if (workBytes >= 1) {
        const double ratio = double(uploadedBytes) / double(workBytes);
        bytePart = ratio <= 0 ? 0 : std::min(1.0, ratio) * 0.9;
    }
    double countPart = 0;
    if (workCount >= 1) {
        const double ratio = double(finishedFiles) / double(workCount);
        countPart = ratio <= 0 ? 0 : std::min(1.0, ratio) * 0.1;
    }
    return std::min(1.0, bytePart + countPart);
}

std::optional<int> RunProgress::milestone(double fraction)
{
    const int percent = int(std::trunc(fraction * 100));
    if (percent >= 100)
        return 100;
    if (percent >= 75)
        return 75;
    if (percent >= 50)
        return 50;
    if (percent >= 25)
        return 25;
    return std::nullopt;
}

QString RunProgress::percentText(double fraction)
{
    const double scaled = fraction * 100;
    const qint64 whole = std::isfinite(scaled) ? qint64(std::trunc(std::clamp(scaled, -1e15, 1e15))) : 0;
    return QString::number(whole) + QLatin1Char('%');
}

} // namespace tarnwick
