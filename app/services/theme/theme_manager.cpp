#include "app/services/theme/theme_manager.h"

#include "app/services/backup_constants.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"

#include <QCoreApplication>

namespace tarnwick {

ThemeManager& ThemeManager::shared()
{
    static ThemeManager* instance = [] {
        auto* manager = new ThemeManager();
        if (QCoreApplication* app = QCoreApplication::instance(); app && manager->thread() != app->thread())
            manager->moveToThread(app->thread());
        return manager;
    }();
    return *instance;
}

ThemeManager::ThemeManager(QObject* parent)
    : QObject(parent)
    , m_currentTheme(loadStoredTheme().value_or(AppTheme::system))
{
}

std::optional<AppTheme> ThemeManager::loadStoredTheme()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(themeKey);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return appThemeFromRawValue(stored.toString());
}

void ThemeManager::saveTheme(AppTheme theme)
{
    BackupConstants::sharedDefaults().setValue(themeKey, rawValue(theme));
}

bool ThemeManager::isExistingInstallation()
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    for (const char* key : { "storage.primaryProvider", "app.dateFormat", "settings.menuBarIconEnabled" }) {
        if (defaults.contains(QLatin1String(key)))
            return true;
    }
    return false;
}

void ThemeManager::setCurrentTheme(AppTheme theme)
{
    m_currentTheme = theme;
    Q_EMIT currentThemeChanged();
}

void ThemeManager::applyAppearance()
{
    switch (m_currentTheme) {
    case AppTheme::system:
        m_appearance = Appearance::followSystem;
        break;
    case AppTheme::light:
        m_appearance = Appearance::light;
        break;
    case AppTheme::dark:
        m_appearance = Appearance::dark;
        break;
    }
    Q_EMIT appearanceChanged();
}

void ThemeManager::applyStoredTheme()
{
    if (const std::optional<AppTheme> stored = loadStoredTheme())
        setCurrentTheme(*stored);
    applyAppearance();
}

void ThemeManager::setTheme(AppTheme theme)
{
    if (theme == m_currentTheme)
        return;
    setCurrentTheme(theme);
    saveTheme(theme);
    applyAppearance();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(themePreferenceDidChange));
}

void ThemeManager::migrateFromForcedDarkIfNeeded()
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    if (defaults.boolValue(migratedFromForcedDarkKey))
        return;
    // The views follow the new theme at once; the application's appearance follows at the next apply.
    if (!loadStoredTheme()) {
        const AppTheme theme = isExistingInstallation() ? AppTheme::dark : AppTheme::system;
        setCurrentTheme(theme);
        saveTheme(theme);
    }
    defaults.setValue(migratedFromForcedDarkKey, true);
}

PanelBackground ThemeManager::panelBackground(ColorScheme colorScheme, double cornerRadius) const
{
    const bool dark
        = m_currentTheme == AppTheme::dark || (m_currentTheme == AppTheme::system && colorScheme == ColorScheme::dark);
    PanelBackground panel;
    panel.kind = dark ? PanelBackground::Kind::translucentDark : PanelBackground::Kind::lightCard;
    panel.cornerRadius = cornerRadius;
    return panel;
}

} // namespace tarnwick
