#include "app/services/theme/app_palette.h"

namespace tarnwick {

namespace {
PaletteColor both(QColor light, QColor dark)
{
    return PaletteColor { light, dark };
}
} // namespace

#define TARNWICK_PALETTE_COLOR(name, light, dark)                                                                      \
    const PaletteColor& AppPalette::name()                                                                             \
    {                                                                                                                  \
        static const PaletteColor color = both(light, dark);                                                           \
        return color;                                                                                                  \
    }

TARNWICK_PALETTE_COLOR(brandBlue, QColor(37, 99, 235), QColor(37, 99, 235))
TARNWICK_PALETTE_COLOR(warningFill, QColor(254, 226, 226), QColor(75, 27, 29))
TARNWICK_PALETTE_COLOR(warningRed, QColor(255, 0, 17), QColor(255, 0, 17))
TARNWICK_PALETTE_COLOR(statusSuccess, QColor(34, 197, 94), QColor(74, 222, 128))
TARNWICK_PALETTE_COLOR(statusError, QColor(255, 59, 48), QColor(255, 69, 58))
TARNWICK_PALETTE_COLOR(inverse, QColor(255, 255, 255), QColor(0, 0, 0))
TARNWICK_PALETTE_COLOR(auditPurple, QColor(109, 40, 217), QColor(167, 139, 250))
TARNWICK_PALETTE_COLOR(secondaryText, QColor(75, 85, 99), QColor(156, 163, 175))
TARNWICK_PALETTE_COLOR(mutedText, QColor(156, 163, 175), QColor(156, 163, 175))
TARNWICK_PALETTE_COLOR(accent, QColor(30, 64, 175), QColor(96, 165, 250))
TARNWICK_PALETTE_COLOR(successText, QColor(22, 163, 74), QColor(74, 222, 128))

#undef TARNWICK_PALETTE_COLOR

} // namespace tarnwick
