#pragma once

#include "app/services/theme/app_theme.h"

#include <QLatin1String>
#include <QObject>

#include <optional>

namespace tarnwick {

// How a rounded panel of the schedule and settings screens is drawn.
struct PanelBackground {
    enum class Kind { translucentDark, lightCard };
    Kind kind = Kind::lightCard;
    double cornerRadius = 12;
    // The light card: control-background fill, separator stroke, soft shadow below.
    double strokeOpacity = 0.35;
    double strokeWidth = 1;
    double shadowOpacity = 0.06;
    double shadowRadius = 6;
    double shadowOffsetY = 2;

    bool operator==(const PanelBackground&) const = default;
};

// The chosen appearance, stored in the shared preferences and published to the views. Main thread only.
//
// The views draw in `appearance`: the system's colour scheme, or light or dark when the user chose one.
class ThemeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentTheme READ currentThemeRawValue NOTIFY currentThemeChanged)
    Q_PROPERTY(Appearance appearance READ appearance NOTIFY appearanceChanged)
public:
    enum class Appearance { followSystem, light, dark };
    Q_ENUM(Appearance)
    enum class ColorScheme { light, dark };

    static constexpr QLatin1String themeKey { "settings.theme" };
    static constexpr QLatin1String migratedFromForcedDarkKey { "settings.theme.migratedFromForcedDark" };
    static constexpr auto themePreferenceDidChange = "themePreferenceDidChange";

    static ThemeManager& shared();

    // Starts with the stored theme, or `system` when none is stored.
    explicit ThemeManager(QObject* parent = nullptr);

    AppTheme currentTheme() const { return m_currentTheme; }
    QString currentThemeRawValue() const { return rawValue(m_currentTheme); }
    Appearance appearance() const { return m_appearance; }

    // Adopts the stored theme, if any, and applies the appearance.
    void applyStoredTheme();
    // Stores and applies a new theme, then posts "themePreferenceDidChange"; the current theme does nothing.
    void setTheme(AppTheme theme);
    // Once per installation: an installation from the always-dark days keeps dark, a new one follows the system.
    void migrateFromForcedDarkIfNeeded();

    static std::optional<AppTheme> loadStoredTheme();
    static void saveTheme(AppTheme theme);
    static bool isExistingInstallation();

    PanelBackground panelBackground(ColorScheme colorScheme, double cornerRadius) const;

Q_SIGNALS:
    void currentThemeChanged();
    void appearanceChanged();

private:
    void setCurrentTheme(AppTheme theme);
    void applyAppearance();

    AppTheme m_currentTheme = AppTheme::system;
    Appearance m_appearance = Appearance::followSystem;
};

} // namespace tarnwick
