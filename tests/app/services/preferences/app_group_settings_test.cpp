#include "app/services/backup_constants.h"
#include "app/services/preferences/app_group_settings.h"

#include "core/platform/shared_defaults.h"
#include "tests/app/services/shared_log.h"
#include "tests/support/temp_environment.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class AppGroupSettingsTest : public test::TempEnvironmentTest {
protected:
    AppGroupSettingsTest()
    {
        AppGroupSettings::setRealHomeForTesting(realHome());
        AppGroupSettings::setEncryptionFlagRestorer([this] { ++restores; });
    }
    ~AppGroupSettingsTest() override
    {
        AppGroupSettings::setRealHomeForTesting(std::nullopt);
        AppGroupSettings::setEncryptionFlagRestorer({});
    }

    // A home folder apart from the one the standard preferences live in, as under a sandbox.
    QString realHome() const { return env.path(QStringLiteral("real-home")); }
    QString legacyPath() const { return realHome() + QStringLiteral("/.config/tarnwick/preferences.json"); }
    SharedDefaults& legacy() { return SharedDefaults::forFile(legacyPath()); }
    SharedDefaults& suite() { return BackupConstants::sharedDefaults(); }
    SharedDefaults& standard() { return SharedDefaults::standard(); }

    void moveLegacyModificationTime(int seconds)
    {
        QFile file(legacyPath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(seconds), QFileDevice::FileModificationTime));
    }

    int restores = 0;
};

} // namespace

TEST_F(AppGroupSettingsTest, MergesOnceAndAgainOnlyWhenTheLegacyFileChanges)
{
    legacy().apply({ { QStringLiteral("settings.theme"), QStringLiteral("light") },
        { QStringLiteral("scheduler.mode"), QStringLiteral("Daily") },
        { QStringLiteral("NSWindow Frame main"), QStringLiteral("0 0 10 10") },
        { QStringLiteral("app.preferencesMigratedToAppGroup.v3"), true } });
    suite().setValue(QStringLiteral("settings.theme"), QStringLiteral("dark"));
    standard().apply(
        { { QStringLiteral("debug.godMode"), true }, { QStringLiteral("scheduler.mode"), QStringLiteral("Hourly") },
            { QStringLiteral("AppleLanguages"), QVariantList { QStringLiteral("en") } } });
    moveLegacyModificationTime(-60);

    AppGroupSettings::migrateIfNeeded();
    EXPECT_EQ(suite().stringValue(QStringLiteral("settings.theme")), u"light"); // the legacy file wins
    EXPECT_EQ(suite().stringValue(QStringLiteral("scheduler.mode")), u"Daily"); // standard only fills gaps
    EXPECT_TRUE(suite().boolValue(QStringLiteral("debug.godMode")));
    for (const char* excluded : { "NSWindow Frame main", "AppleLanguages", "app.preferencesMigratedToAppGroup.v3" })
        EXPECT_FALSE(suite().contains(QLatin1String(excluded))) << excluded;
    EXPECT_TRUE(suite().boolValue(AppGroupSettings::migratedKey));
    EXPECT_EQ(suite().stringValue(AppGroupSettings::legacyUsesRealUserHomeKey), u"1");
    EXPECT_TRUE(suite().date(AppGroupSettings::legacySyncedModificationTimeKey).isValid());
    EXPECT_EQ(restores, 1);
    EXPECT_TRUE(test::sharedLogContents().contains(QStringLiteral("[AppGroupSettings] Merged 3 preference key(s) from ")
        + legacyPath() + QStringLiteral(" (initial sandbox migration, plist mtime ")));

    // Unchanged file: nothing merged, only the flag restore.
    suite().setValue(QStringLiteral("settings.theme"), QStringLiteral("system"));
    AppGroupSettings::migrateIfNeeded();
    EXPECT_EQ(suite().stringValue(QStringLiteral("settings.theme")), u"system");
    EXPECT_EQ(restores, 2);

    moveLegacyModificationTime(60);
    AppGroupSettings::migrateIfNeeded();
    EXPECT_EQ(suite().stringValue(QStringLiteral("settings.theme")), u"light");
    EXPECT_TRUE(test::sharedLogContents().contains(QStringLiteral("legacy plist updated since last sync")));
    EXPECT_EQ(restores, 3);
}

TEST_F(AppGroupSettingsTest, WithoutLegacyFileOnlyTheMarkerAndTheFlagRestoreHappen)
{
    standard().setValue(QStringLiteral("debug.godMode"), true);
    AppGroupSettings::migrateIfNeeded();
    EXPECT_TRUE(suite().boolValue(AppGroupSettings::migratedKey));
    EXPECT_FALSE(suite().contains(QStringLiteral("debug.godMode")));
    EXPECT_FALSE(suite().contains(AppGroupSettings::legacySyncedModificationTimeKey));
    EXPECT_EQ(restores, 1);
}

TEST_F(AppGroupSettingsTest, StandardPreferencesFileIsNeverItsOwnLegacyFile)
{
    AppGroupSettings::setRealHomeForTesting(env.home());
    standard().setValue(QStringLiteral("settings.theme"), QStringLiteral("light"));
    EXPECT_EQ(AppGroupSettings::legacyPreferencesFile(), std::nullopt);
}

TEST_F(AppGroupSettingsTest, MissingRealHomeMarkerForcesOneFreshMerge)
{
    legacy().setValue(QStringLiteral("settings.theme"), QStringLiteral("light"));
    moveLegacyModificationTime(-60);
    AppGroupSettings::migrateIfNeeded();
    suite().setValue(QStringLiteral("settings.theme"), QStringLiteral("dark"));
    suite().setValue(AppGroupSettings::legacyUsesRealUserHomeKey, QStringLiteral("0"));

    AppGroupSettings::migrateIfNeeded();
    EXPECT_EQ(suite().stringValue(QStringLiteral("settings.theme")), u"light");
    EXPECT_EQ(suite().stringValue(AppGroupSettings::legacyUsesRealUserHomeKey), u"1");
}

TEST_F(AppGroupSettingsTest, UnreadableLegacyFileCountsNothingButIsMarkedSynchronised)
{
    test::writeFile(legacyPath(), "not json");
    standard().setValue(QStringLiteral("debug.godMode"), true);
    AppGroupSettings::migrateIfNeeded();
    EXPECT_TRUE(suite().boolValue(QStringLiteral("debug.godMode")));
    EXPECT_TRUE(suite().date(AppGroupSettings::legacySyncedModificationTimeKey).isValid());
    EXPECT_TRUE(test::sharedLogContents().contains(u"file settings.theme=<nil>"));
}

TEST_F(AppGroupSettingsTest, SnapshotNamesItsFiveKeysInOrder)
{
    suite().apply({ { QStringLiteral("settings.theme"), QStringLiteral("dark") },
        { QStringLiteral("isEncryptionEnabled"), true } });
    EXPECT_EQ(AppGroupSettings::preferenceSnapshot(),
        u"Snapshot: settings.theme=dark, isEncryptionEnabled=true, debug.godMode=<nil>, scheduler.mode=<nil>, "
        u"storage.primaryProvider=<nil>");
}

TEST_F(AppGroupSettingsTest, UploadSettingsAreCopiedOnceWithoutOverwriting)
{
    standard().apply({ { QStringLiteral("app.chunkSizeKB"), 512 }, { QStringLiteral("app.box.memoryBufferMB"), 20 },
        { QStringLiteral("unrelated.key"), 1 } });
    suite().setValue(QStringLiteral("app.box.memoryBufferMB"), 5);

    BackupConstants::migrateUploadSettingsToAppGroupIfNeeded();
    EXPECT_EQ(suite().integerValue(QStringLiteral("app.chunkSizeKB")), 512);
    EXPECT_EQ(suite().integerValue(QStringLiteral("app.box.memoryBufferMB")), 5);
    EXPECT_FALSE(suite().contains(QStringLiteral("app.maxUploadRetries")));
    EXPECT_FALSE(suite().contains(QStringLiteral("unrelated.key")));
    EXPECT_TRUE(standard().boolValue(BackupConstants::uploadSettingsMigratedKey));
    EXPECT_FALSE(suite().contains(BackupConstants::uploadSettingsMigratedKey));

    standard().setValue(QStringLiteral("app.maxUploadRetries"), 9);
    BackupConstants::migrateUploadSettingsToAppGroupIfNeeded();
    EXPECT_FALSE(suite().contains(QStringLiteral("app.maxUploadRetries")));
}
