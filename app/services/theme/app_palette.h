#pragma once

#include <QColor>

namespace tarnwick {

// A palette colour with its light and dark variant; views pick the variant of the appearance they draw in.
struct PaletteColor {
    QColor light;
    QColor dark;

    const QColor& resolved(bool drawsDark) const { return drawsDark ? dark : light; }
};

// The application's own eleven colours (sRGB, opaque).
class AppPalette {
public:
    AppPalette() = delete;

    static const PaletteColor& brandBlue();
    static const PaletteColor& warningFill();
    static const PaletteColor& warningRed();
    static const PaletteColor& statusSuccess();
    static const PaletteColor& statusError();
    static const PaletteColor& inverse();
    static const PaletteColor& auditPurple();
    static const PaletteColor& secondaryText();
    static const PaletteColor& mutedText();
    static const PaletteColor& accent();
    static const PaletteColor& successText();
};

} // namespace tarnwick
