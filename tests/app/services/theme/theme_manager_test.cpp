#include "app/services/backup_constants.h"
#include "app/services/theme/app_palette.h"
#include "app/services/theme/theme_manager.h"

#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/temp_environment.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class ThemeManagerTest : public test::TempEnvironmentTest {
protected:
    SharedDefaults& defaults() { return BackupConstants::sharedDefaults(); }
};

} // namespace

TEST_F(ThemeManagerTest, ForcedDarkMigrationRunsOnceAndKeepsOldInstallationsDark)
{
    struct Case {
        const char* name;
        QVariantMap stored;
        AppTheme expected;
    };
    const std::vector<Case> cases {
        { "fresh installation", {}, AppTheme::system },
        { "date format stored", { { QStringLiteral("app.dateFormat"), QStringLiteral("DMY") } }, AppTheme::dark },
        { "provider stored", { { QStringLiteral("storage.primaryProvider"), QStringLiteral("box") } }, AppTheme::dark },
        { "menu bar flag stored", { { QStringLiteral("settings.menuBarIconEnabled"), false } }, AppTheme::dark },
        { "theme already stored",
            { { QStringLiteral("settings.theme"), QStringLiteral("light") },
                { QStringLiteral("app.dateFormat"), QStringLiteral("DMY") } },
            AppTheme::light },
        { "capitalised theme is no theme", { { QStringLiteral("settings.theme"), QStringLiteral("Dark") } },
            AppTheme::system },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnvironment fresh;
        defaults().apply(c.stored);
        ThemeManager manager;
        manager.migrateFromForcedDarkIfNeeded();
        EXPECT_EQ(manager.currentTheme(), c.expected);
        EXPECT_EQ(defaults().stringValue(ThemeManager::themeKey), rawValue(c.expected));
        EXPECT_TRUE(defaults().boolValue(ThemeManager::migratedFromForcedDarkKey));

        defaults().setValue(ThemeManager::themeKey, QStringLiteral("Dark"));
        manager.migrateFromForcedDarkIfNeeded();
        EXPECT_EQ(defaults().stringValue(ThemeManager::themeKey), u"Dark") << "a second run changes nothing";
    }
}

TEST_F(ThemeManagerTest, SetThemeStoresAppliesAndAnnouncesOnlyRealChanges)
{
    ThemeManager manager;
    EXPECT_EQ(manager.currentTheme(), AppTheme::system);
    QObject context;
    int posts = 0;
    NotificationCenter::defaultCenter().observe(
        QString::fromLatin1(ThemeManager::themePreferenceDidChange), &context, [&](const QVariantMap&) { ++posts; });

    manager.setTheme(AppTheme::system);
    EXPECT_FALSE(defaults().contains(ThemeManager::themeKey));
    EXPECT_EQ(posts, 0);

    manager.setTheme(AppTheme::dark);
    EXPECT_EQ(defaults().stringValue(ThemeManager::themeKey), u"dark");
    EXPECT_EQ(manager.appearance(), ThemeManager::Appearance::dark);
    EXPECT_EQ(posts, 1);
}

TEST_F(ThemeManagerTest, StoredThemeIsAdoptedOnlyWhenRecognised)
{
    ThemeManager manager;
    defaults().setValue(ThemeManager::themeKey, QStringLiteral("Dark"));
    manager.applyStoredTheme();
    EXPECT_EQ(manager.currentTheme(), AppTheme::system);
    EXPECT_EQ(manager.appearance(), ThemeManager::Appearance::followSystem);

    defaults().setValue(ThemeManager::themeKey, QStringLiteral("light"));
    manager.applyStoredTheme();
    EXPECT_EQ(manager.currentTheme(), AppTheme::light);
    EXPECT_EQ(manager.appearance(), ThemeManager::Appearance::light);
    EXPECT_EQ(ThemeManager().currentTheme(), AppTheme::light) << "a new manager starts from the stored theme";
}

TEST_F(ThemeManagerTest, PanelFollowsTheColourSchemeOnlyForTheSystemTheme)
{
    using Scheme = ThemeManager::ColorScheme;
    using Kind = PanelBackground::Kind;
    struct Case {
        AppTheme theme;
        Scheme scheme;
        Kind kind;
    };
    ThemeManager manager;
    for (const Case& c : std::vector<Case> {
             { AppTheme::system, Scheme::dark, Kind::translucentDark },
             { AppTheme::system, Scheme::light, Kind::lightCard },
             { AppTheme::light, Scheme::dark, Kind::lightCard },
             { AppTheme::dark, Scheme::light, Kind::translucentDark },
         }) {
        SCOPED_TRACE(rawValue(c.theme).toStdString());
        manager.setTheme(c.theme);
        const PanelBackground panel = manager.panelBackground(c.scheme, 12);
        EXPECT_EQ(panel.kind, c.kind);
        EXPECT_EQ(panel.cornerRadius, 12);
    }
}

TEST(AppPalette, VariantsFollowTheAppearance)
{
    EXPECT_EQ(AppPalette::accent().resolved(false), QColor(30, 64, 175));
    EXPECT_EQ(AppPalette::accent().resolved(true), QColor(96, 165, 250));
    EXPECT_EQ(AppPalette::brandBlue().resolved(true), AppPalette::brandBlue().resolved(false));
}
