#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace tarnwick {

// Icons from the desktop's icon theme where it has them, the application's own set otherwise. A symbol name of the
// views ("gearshape") stands for a few freedesktop icon names, symbolic ones first; symbolic icons are drawn in the
// colour the view asks for, as the desktop draws them.
class DesktopIcons {
public:
    // The freedesktop names tried for a symbol, best first; empty when the desktop's theme is never asked.
    static QStringList themeNames(const QString& symbolName);
    // The desktop theme's icon for a symbol; a null icon when the theme has none.
    static QIcon themeIcon(const QString& symbolName);
    // The desktop's icon when it has one, else the application's own drawing of the symbol in `color`.
    static QIcon icon(const QString& symbolName, const QColor& color);
    // `pixmap` with every drawn pixel turned `color`, keeping its alpha: how symbolic icons take the text colour.
    static QPixmap tinted(const QPixmap& pixmap, const QColor& color);
};

} // namespace tarnwick
