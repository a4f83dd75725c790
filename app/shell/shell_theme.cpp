#include "app/shell/shell_theme.h"

#include "app/services/theme/app_palette.h"
#include "app/services/theme/desktop_color_scheme.h"
#include "app/services/theme/theme_manager.h"

#include <QGuiApplication>
#include <QPalette>

namespace tarnwick {

ShellTheme::ShellTheme(QObject* parent)
    : QObject(parent)
{
    ThemeManager& manager = ThemeManager::shared();
    connect(&manager, &ThemeManager::currentThemeChanged, this, &ShellTheme::changed);
    connect(&manager, &ThemeManager::appearanceChanged, this, &ShellTheme::changed);
    connect(&DesktopColorScheme::shared(), &DesktopColorScheme::preferenceChanged, this, &ShellTheme::changed);
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool ShellTheme::eventFilter(QObject* watched, QEvent* event)
{
    // The system's colours changed: a theme that follows the system may have turned dark or light.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        Q_EMIT changed();
    return false;
}

ShellTheme* ShellTheme::create(QQmlEngine*, QJSEngine*)
{
    return new ShellTheme();
}

bool ShellTheme::systemPrefersDark()
{
    // The desktop's own preference first; a desktop that states none is judged by its palette.
    switch (DesktopColorScheme::shared().preference()) {
    case DesktopColorScheme::Preference::dark:
        return true;
    case DesktopColorScheme::Preference::light:
        return false;
    case DesktopColorScheme::Preference::unknown:
        break;
    }
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QColor ShellTheme::faded(const QColor& color, double factor)
{
    QColor result = color;
    result.setAlphaF(float(color.alphaF() * factor));
    return result;
}

bool ShellTheme::isDark() const
{
    switch (ThemeManager::shared().currentTheme()) {
    case AppTheme::dark:
        return true;
    case AppTheme::light:
        return false;
    case AppTheme::system:
        return systemPrefersDark();
    }
    return false;
}

QColor ShellTheme::accentBlue() const
{
    return AppPalette::brandBlue().resolved(isDark());
}
QColor ShellTheme::progressBlue() const
{
    return AppPalette::accent().resolved(isDark());
}
QColor ShellTheme::inactiveGray() const
{
    return AppPalette::secondaryText().resolved(isDark());
}
QColor ShellTheme::neutralGray() const
{
    return AppPalette::mutedText().resolved(isDark());
}
QColor ShellTheme::activeGreen() const
{
    return AppPalette::successText().resolved(isDark());
}
QColor ShellTheme::successGreen() const
{
    return AppPalette::statusSuccess().resolved(isDark());
}
QColor ShellTheme::errorRed() const
{
    return AppPalette::statusError().resolved(isDark());
}
QColor ShellTheme::badgeText() const
{
    return AppPalette::inverse().resolved(isDark());
}
QColor ShellTheme::badgeFill() const
{
    return AppPalette::auditPurple().resolved(isDark());
}

QColor ShellTheme::warningText() const
{
    return AppPalette::warningRed().resolved(isDark());
}
QColor ShellTheme::warningFill() const
{
    return AppPalette::warningFill().resolved(isDark());
}

QColor ShellTheme::windowBackground() const
{
    return pick(QColor(236, 236, 236), QColor(50, 50, 50));
}
QColor ShellTheme::controlBackground() const
{
    return pick(QColor(255, 255, 255), QColor(30, 30, 30));
}
QColor ShellTheme::separator() const
{
    return pick(QColor(0, 0, 0, 26), QColor(255, 255, 255, 26));
}
QColor ShellTheme::label() const
{
    return pick(QColor(0, 0, 0, 217), QColor(255, 255, 255, 217));
}
QColor ShellTheme::secondaryLabel() const
{
    return pick(QColor(0, 0, 0, 128), QColor(255, 255, 255, 140));
}
QColor ShellTheme::placeholderText() const
{
    return pick(QColor(94, 94, 94), QColor(163, 163, 163));
}
QColor ShellTheme::windowSurface() const
{
    return pick(windowBackground(), QColor(31, 31, 33));
}
QColor ShellTheme::systemGray() const
{
    return pick(QColor(142, 142, 147), QColor(152, 152, 157));
}
QColor ShellTheme::systemGreen() const
{
    return pick(QColor(40, 205, 65), QColor(50, 215, 75));
}
QColor ShellTheme::systemRed() const
{
    return pick(QColor(255, 59, 48), QColor(255, 69, 58));
}
QColor ShellTheme::systemOrange() const
{
    return pick(QColor(255, 149, 0), QColor(255, 159, 10));
}

} // namespace tarnwick
