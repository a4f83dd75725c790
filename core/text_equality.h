#pragma once

#include <QString>

namespace tarnwick {

// Names compare as the user reads them: case-sensitive, no trimming, but a letter stored decomposed equals the same
// letter stored precomposed (Unicode canonical equivalence).
inline bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

} // namespace tarnwick
