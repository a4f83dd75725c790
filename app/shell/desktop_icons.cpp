#include "app/shell/desktop_icons.h"

#include "app/shell/icon_set.h"

#include <QHash>
#include <QPainter>

namespace tarnwick {

namespace {

const QHash<QString, QStringList>& themeMap()
{
    static const QHash<QString, QStringList> map = {
        { QStringLiteral("line.3.horizontal"), { QStringLiteral("open-menu-symbolic"), QStringLiteral("open-menu") } },
        { QStringLiteral("info.circle"), { QStringLiteral("help-about-symbolic"), QStringLiteral("help-about") } },
        { QStringLiteral("keyboard"),
            { QStringLiteral("preferences-desktop-keyboard-shortcuts-symbolic"),
                QStringLiteral("input-keyboard-symbolic") } },
        { QStringLiteral("power"),
            { QStringLiteral("application-exit-symbolic"), QStringLiteral("application-exit") } },
        { QStringLiteral("externaldrive.fill"), { QStringLiteral("drive-harddisk-symbolic") } },
        { QStringLiteral("doc.plaintext"), { QStringLiteral("text-x-generic-symbolic") } },
        { QStringLiteral("calendar"), { QStringLiteral("x-office-calendar-symbolic") } },
        { QStringLiteral("arrow.uturn.backward"), { QStringLiteral("edit-undo-symbolic") } },
        { QStringLiteral("gearshape"), { QStringLiteral("preferences-system-symbolic") } },
        { QStringLiteral("folder"), { QStringLiteral("folder-symbolic") } },
        { QStringLiteral("folder.fill"), { QStringLiteral("folder-symbolic") } },
        { QStringLiteral("doc"), { QStringLiteral("text-x-generic-symbolic") } },
        { QStringLiteral("trash"), { QStringLiteral("user-trash-symbolic") } },
        { QStringLiteral("plus.circle.fill"), { QStringLiteral("list-add-symbolic") } },
        { QStringLiteral("minus.circle"), { QStringLiteral("list-remove-symbolic") } },
        { QStringLiteral("arrow.clockwise"), { QStringLiteral("view-refresh-symbolic") } },
        { QStringLiteral("chevron.right"), { QStringLiteral("go-next-symbolic") } },
        { QStringLiteral("chevron.down"), { QStringLiteral("pan-down-symbolic") } },
        { QStringLiteral("chevron.up"), { QStringLiteral("pan-up-symbolic") } },
        { QStringLiteral("xmark"), { QStringLiteral("window-close-symbolic") } },
        { QStringLiteral("exclamationmark.triangle.fill"), { QStringLiteral("dialog-warning-symbolic") } },
    };
    return map;
}

} // namespace

QStringList DesktopIcons::themeNames(const QString& symbolName)
{
    return themeMap().value(symbolName);
}

QIcon DesktopIcons::themeIcon(const QString& symbolName)
{
    for (const QString& name : themeNames(symbolName)) {
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return QIcon();
}

QIcon DesktopIcons::icon(const QString& symbolName, const QColor& color)
{
    const QIcon fromTheme = themeIcon(symbolName);
    return fromTheme.isNull() ? IconSet::renderedIcon(symbolName, color, QColor()) : fromTheme;
}

QPixmap DesktopIcons::tinted(const QPixmap& pixmap, const QColor& color)
{
    QPixmap result = pixmap;
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    painter.end();
    return result;
}

} // namespace tarnwick
