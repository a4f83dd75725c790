#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace tarnwick::test {

// The WCAG contrast ratio of two colours, `top` drawn over the opaque `background` with its own alpha.
inline double contrastRatio(const QColor& top, const QColor& background)
{
    const double alpha = top.alphaF();
    const QColor shown = QColor::fromRgbF(float(top.redF() * alpha + background.redF() * (1 - alpha)),
        float(top.greenF() * alpha + background.greenF() * (1 - alpha)),
        float(top.blueF() * alpha + background.blueF() * (1 - alpha)));
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double a = luminance(shown);
    const double b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace tarnwick::test
