#include "app/services/theme/app_theme.h"

namespace tarnwick {

QString rawValue(AppTheme theme)
{
    switch (theme) {
    case AppTheme::system:
        return QStringLiteral("system");
    case AppTheme::light:
        return QStringLiteral("light");
    case AppTheme::dark:
        return QStringLiteral("dark");
    }
    return QStringLiteral("system");
}

std::optional<AppTheme> appThemeFromRawValue(const QString& raw)
{
    for (AppTheme theme : allAppThemes()) {
        if (rawValue(theme) == raw)
            return theme;
    }
    return std::nullopt;
}

QList<AppTheme> allAppThemes()
{
    return { AppTheme::system, AppTheme::light, AppTheme::dark };
}

} // namespace tarnwick
