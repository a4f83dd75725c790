#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/database_error.h"
#include "app/mapping/file_mapping_database.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

const QString legacy = QStringLiteral("google_drive_legacy");
const QString accountA = QStringLiteral("google_drive_A");

class VaultMigrationsTest : public test::TempEnvironmentTest {
protected:
    SharedDefaults& group() { return *SharedDefaults::appGroup(); }
    SharedDefaults& standard() { return SharedDefaults::standard(); }
    VaultManager& vaults() { return VaultManager::shared(); }
    QStringList connected() { return vaults().connectedVaultUIDs(); }
};

TEST_F(VaultMigrationsTest, FirstLaunchGivesAGoogleInstallationTheLegacyVault)
{
    VaultManager::runMigrations();
    EXPECT_EQ(vaults().activeVaultUID(), legacy);
    EXPECT_EQ(connected(), QStringList { legacy });
    EXPECT_TRUE(group().boolValue(VaultManager::firstVaultMigrationKey));
    EXPECT_TRUE(group().boolValue(VaultManager::prefsSyncedKey));

    // Once done, a later launch leaves a changed choice alone.
    vaults().setActiveVaultUID(QString());
    VaultManager::runMigrations();
    EXPECT_EQ(vaults().activeVaultUID(), QString());
}

TEST_F(VaultMigrationsTest, FirstLaunchOfADropboxInstallationCreatesNoVault)
{
    group().setValue(VaultManager::primaryProviderKey, QStringLiteral("dropbox"));
    VaultManager::runMigrations();
    EXPECT_EQ(vaults().activeVaultUID(), QString());
    EXPECT_TRUE(connected().isEmpty());
    EXPECT_TRUE(group().boolValue(VaultManager::firstVaultMigrationKey));
    EXPECT_TRUE(group().boolValue(VaultManager::prefsSyncedKey));
}

TEST_F(VaultMigrationsTest, VaultKeysMoveFromTheStandardPreferencesOnce)
{
    standard().setValue(VaultManager::activeVaultKey, accountA);
    standard().setValue(VaultManager::connectedVaultsKey, QStringList { legacy, accountA });
    standard().setValue(VaultManager::legacyMappingsAdoptedKey, QStringLiteral("sub-1"));
    group().setValue(VaultManager::activeVaultKey, legacy);
    group().setValue(VaultManager::connectedVaultsKey, QStringList { legacy, QStringLiteral("box_1") });

    VaultManager::syncVaultPrefsFromStandardDefaults();
    EXPECT_EQ(vaults().activeVaultUID(), accountA);
    QStringList merged = connected();
    merged.sort();
    EXPECT_EQ(merged, (QStringList { QStringLiteral("box_1"), accountA }));
    EXPECT_EQ(group().stringValue(VaultManager::legacyMappingsAdoptedKey), QStringLiteral("sub-1"));
    EXPECT_EQ(standard().stringList(VaultManager::connectedVaultsKey), QStringList { accountA });
    EXPECT_TRUE(group().boolValue(VaultManager::prefsSyncedKey));

    standard().setValue(VaultManager::activeVaultKey, QStringLiteral("google_drive_B"));
    group().setValue(VaultManager::activeVaultKey, legacy);
    VaultManager::syncVaultPrefsFromStandardDefaults();
    EXPECT_EQ(vaults().activeVaultUID(), legacy);
}

TEST(VaultMigrations, RekeyedBookmarkKey)
{
    struct Case {
        QString key;
        QString from;
        QString to;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        { "bookmark:/data/a", legacy, accountA, "bookmark:google_drive_A:/data/a" },
        { "bookmark:google_drive_legacy:/data/a", legacy, accountA, "bookmark:google_drive_A:/data/a" },
        { "bookmarkProvider:/data/a", legacy, accountA, "bookmarkProvider:google_drive_A:/data/a" },
        { "bookmarkProvider:google_drive_legacy:/data/a", legacy, accountA, "bookmarkProvider:google_drive_A:/data/a" },
        { "bookmark:google_drive_legacy:", legacy, accountA, std::nullopt },
        { "bookmark:", legacy, accountA, std::nullopt },
        { "lastBackup:/data/a", legacy, accountA, std::nullopt },
        { "bookmark:/data/a", accountA, accountA, std::nullopt },
        { "bookmark:/data/a", accountA, "google_drive_B", std::nullopt },
        { "bookmark:dropbox_dbid:AAH:/data/a", "dropbox_dbid:AAH", "dropbox_dbid:BBB",
            "bookmark:dropbox_dbid:BBB:/data/a" },
        { "bookmark:box_1:/data/a", legacy, accountA, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(VaultManager::rekeyedBookmarkKey(c.key, c.from, c.to), c.expected);
    }
}

TEST_F(VaultMigrationsTest, MovingOntoAnExistingKeyKeepsTheExistingValue)
{
    group().setValue(QStringLiteral("bookmark:/data/a"), QByteArray("old"));
    group().setValue(QStringLiteral("bookmark:google_drive_A:/data/a"), QByteArray("new"));
    group().setValue(QStringLiteral("bookmark:/data/b"), QByteArray("b"));
    group().setValue(QStringLiteral("bookmarkProvider:/data/b"), QStringLiteral("google_drive"));

    EXPECT_EQ(VaultManager::migrateLegacyBookmarks(accountA), 3);
    EXPECT_EQ(group().data(QStringLiteral("bookmark:google_drive_A:/data/a")), QByteArray("new"));
    EXPECT_EQ(group().data(QStringLiteral("bookmark:google_drive_A:/data/b")), QByteArray("b"));
    EXPECT_EQ(
        group().stringValue(QStringLiteral("bookmarkProvider:google_drive_A:/data/b")), QStringLiteral("google_drive"));
    EXPECT_FALSE(group().contains(QStringLiteral("bookmark:/data/a")));
    EXPECT_FALSE(group().contains(QStringLiteral("bookmark:/data/b")));
    EXPECT_EQ(VaultManager::migrateLegacyBookmarks(legacy), 0);
}

TEST_F(VaultMigrationsTest, LaunchRepairMakesTheBookmarkedGoogleVaultActive)
{
    group().setValue(VaultManager::firstVaultMigrationKey, true);
    group().setValue(VaultManager::connectedVaultsKey, QStringList { legacy, accountA });
    group().setValue(QStringLiteral("bookmark:/data/a"), QByteArray("a"));

    VaultManager::runMigrations();
    EXPECT_EQ(vaults().activeVaultUID(), accountA);
    EXPECT_EQ(connected(), QStringList { accountA });
    EXPECT_TRUE(group().contains(QStringLiteral("bookmark:google_drive_A:/data/a")));
    EXPECT_TRUE(group().boolValue(VaultManager::steadyStateKey));

    // A legacy key that shows up again is moved on the next launch despite the marker.
    group().setValue(QStringLiteral("bookmark:/data/late"), QByteArray("late"));
    VaultManager::runMigrations();
    EXPECT_FALSE(group().contains(QStringLiteral("bookmark:/data/late")));
    EXPECT_TRUE(group().contains(QStringLiteral("bookmark:google_drive_A:/data/late")));
}

TEST_F(VaultMigrationsTest, LaunchRepairNeverMovesADropboxOrBoxUserToGoogle)
{
    for (const QString& active : { QStringLiteral("dropbox_dbid:AAH"), QStringLiteral("box_42") }) {
        SCOPED_TRACE(active.toStdString());
        group().apply({ { VaultManager::firstVaultMigrationKey, true }, { VaultManager::activeVaultKey, active },
            { VaultManager::connectedVaultsKey, QStringList { active, accountA } },
            { QStringLiteral("bookmark:google_drive_A:/data/a"), QByteArray("a") } });
        VaultManager::runMigrations();
        EXPECT_EQ(vaults().activeVaultUID(), active);
        EXPECT_EQ(VaultManager::activeProvider(), *vaultProvider(active));
    }

    // Nor one who has no vault yet but chose Dropbox.
    group().apply({ { VaultManager::activeVaultKey, QString() },
        { VaultManager::primaryProviderKey, QStringLiteral("dropbox") } });
    VaultManager::runMigrations();
    EXPECT_EQ(vaults().activeVaultUID(), QString());
}

class VaultActivationTest : public VaultMigrationsTest {
protected:
    VaultActivationTest() { VaultManager::setMappingDatabaseForTesting(database.get()); }
    ~VaultActivationTest() override { VaultManager::setMappingDatabaseForTesting(nullptr); }

    void addRow(const QString& vault, const QString& path)
    {
        database->dbWriter().write([&](DatabaseConnection& db) {
            FileMappingDatabase::upsert(db,
                FileMapping(vault, path, std::nullopt, QStringLiteral("root"), QStringLiteral("id") + path,
                    std::nullopt, std::nullopt, std::nullopt, false, 1, std::nullopt, std::nullopt, std::nullopt,
                    false));
        });
    }
    qint64 rows(const QString& vault) { return database->mappingCount(vault).value_or(-1); }

    std::unique_ptr<FileMappingDatabase> database = std::make_unique<FileMappingDatabase>(false);
};

TEST_F(VaultActivationTest, FirstSignInAdoptsLegacyRowsAndBookmarksOnce)
{
    VaultManager::runMigrations();
    addRow(legacy, QStringLiteral("/data/a"));
    addRow(legacy, QStringLiteral("/data/b"));
    group().setValue(QStringLiteral("bookmark:/data"), QByteArray("d"));

    test::runTask(VaultManager::activateGoogleVault(QStringLiteral("A")));
    EXPECT_EQ(rows(legacy), 0);
    EXPECT_EQ(rows(accountA), 2);
    EXPECT_EQ(group().stringValue(VaultManager::legacyMappingsAdoptedKey), QStringLiteral("A"));
    EXPECT_TRUE(group().contains(QStringLiteral("bookmark:google_drive_A:/data")));
    EXPECT_EQ(vaults().activeVaultUID(), accountA);
    EXPECT_EQ(connected(), QStringList { accountA });
    EXPECT_TRUE(group().boolValue(VaultManager::steadyStateKey));

    // Once per installation: a second account's sign-in adopts nothing.
    addRow(legacy, QStringLiteral("/data/c"));
    test::runTask(VaultManager::activateGoogleVault(QStringLiteral("B")));
    EXPECT_EQ(rows(legacy), 1);
    EXPECT_EQ(vaults().activeVaultUID(), QStringLiteral("google_drive_B"));
}

TEST_F(VaultActivationTest, AnAccountWithRowsAdoptsNoneButStillTakesTheBookmarks)
{
    addRow(legacy, QStringLiteral("/data/a"));
    addRow(accountA, QStringLiteral("/data/z"));
    group().setValue(QStringLiteral("bookmark:/data"), QByteArray("d"));

    test::runTask(VaultManager::activateGoogleVault(QStringLiteral("A")));
    EXPECT_EQ(rows(legacy), 1);
    EXPECT_FALSE(group().contains(VaultManager::legacyMappingsAdoptedKey));
    EXPECT_TRUE(group().contains(QStringLiteral("bookmark:google_drive_A:/data")));
    EXPECT_EQ(vaults().activeVaultUID(), accountA);
}

TEST_F(VaultActivationTest, AFailedRenameLeavesTheAdoptionForTheNextSignIn)
{
    addRow(legacy, QStringLiteral("/data/a"));
    database->dbWriter().setStatementHookForTesting(
        [] { throw DatabaseError(DatabaseError::InjectedFault, QStringLiteral("disk full")); });
    test::runTask(VaultManager::activateGoogleVault(QStringLiteral("A")));
    EXPECT_FALSE(group().contains(VaultManager::legacyMappingsAdoptedKey));
    EXPECT_EQ(vaults().activeVaultUID(), accountA);

    database->dbWriter().setStatementHookForTesting({});
    EXPECT_EQ(rows(legacy), 1);
    test::runTask(VaultManager::activateGoogleVault(QStringLiteral("A")));
    EXPECT_EQ(rows(legacy), 0);
    EXPECT_EQ(rows(accountA), 1);
    EXPECT_EQ(group().stringValue(VaultManager::legacyMappingsAdoptedKey), QStringLiteral("A"));
}

TEST_F(VaultActivationTest, AnIdWithNothingUsableActivatesTheLegacyVault)
{
    addRow(legacy, QStringLiteral("/data/a"));
    test::runTask(VaultManager::activateGoogleVault(QStringLiteral("@@..--")));
    EXPECT_EQ(vaults().activeVaultUID(), legacy);
    EXPECT_EQ(connected(), QStringList { legacy });
    EXPECT_EQ(rows(legacy), 1);
    EXPECT_FALSE(group().contains(VaultManager::legacyMappingsAdoptedKey));
}

TEST_F(VaultMigrationsTest, ClearingMarkersDropsOnlyTheRepairAndAdoptionMarkers)
{
    group().apply({ { VaultManager::prefsSyncedKey, true }, { VaultManager::firstVaultMigrationKey, true },
        { VaultManager::steadyStateKey, true }, { VaultManager::legacyMappingsAdoptedKey, QStringLiteral("s") } });
    VaultManager::clearMigrationMarkers();
    EXPECT_TRUE(group().contains(VaultManager::prefsSyncedKey));
    EXPECT_TRUE(group().contains(VaultManager::firstVaultMigrationKey));
    EXPECT_FALSE(group().contains(VaultManager::steadyStateKey));
    EXPECT_FALSE(group().contains(VaultManager::legacyMappingsAdoptedKey));
}

} // namespace
} // namespace tarnwick
