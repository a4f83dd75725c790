#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

// The user's choice of appearance.
enum class AppTheme { system, light, dark };

// "system", "light" or "dark": the stored form.
QString rawValue(AppTheme theme);
// Exact, case-sensitive; anything else is no theme.
std::optional<AppTheme> appThemeFromRawValue(const QString& raw);
QList<AppTheme> allAppThemes();

} // namespace tarnwick
