#include "app/encryption/active_storage_provider.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/services/active_provider.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

class VaultManagerTest : public test::TempEnvironmentTest {
protected:
    SharedDefaults& group() { return *SharedDefaults::appGroup(); }
    VaultManager& vaults() { return VaultManager::shared(); }
    void setConnected(const QStringList& list) { group().setValue(VaultManager::connectedVaultsKey, list); }
    void setActive(const QString& vault) { group().setValue(VaultManager::activeVaultKey, vault); }
    void bookmarkUnder(const QString& vault, const QString& path = QStringLiteral("/data/photos"))
    {
        group().setValue(QStringLiteral("bookmark:") + vault + u':' + path, QByteArray("b"));
    }
};

TEST_F(VaultManagerTest, ActiveProviderComesFromTheActiveVaultThenThePrimaryProvider)
{
    struct Case {
        QVariant active;
        QVariant primary;
        StorageProviderIdentifier expected;
    };
    const std::vector<Case> cases = {
        { QVariant(), QVariant(), StorageProviderIdentifier::googleDrive },
        { QStringLiteral("dropbox_dbid:AAH"), QStringLiteral("box"), StorageProviderIdentifier::dropbox },
        { QStringLiteral("box_77"), QVariant(), StorageProviderIdentifier::box },
        { QStringLiteral("google_drive_legacy"), QStringLiteral("dropbox"), StorageProviderIdentifier::googleDrive },
        { QStringLiteral("onedrive_1"), QStringLiteral("box"), StorageProviderIdentifier::box },
        { QStringLiteral(""), QStringLiteral("box"), StorageProviderIdentifier::box },
        { QVariant(), QStringLiteral("dropbox"), StorageProviderIdentifier::dropbox },
        { QVariant(), QStringLiteral("google_drive"), StorageProviderIdentifier::googleDrive },
        { QVariant(), QStringLiteral("icloud"), StorageProviderIdentifier::googleDrive },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active.toString().toStdString() + " / " + c.primary.toString().toStdString());
        group().setValue(VaultManager::activeVaultKey, c.active);
        group().setValue(VaultManager::primaryProviderKey, c.primary);
        EXPECT_EQ(VaultManager::activeProvider(), c.expected);
    }
}

TEST_F(VaultManagerTest, InstalledSourcesAnswerForTheActiveVault)
{
    VaultManager::installActiveProviderSources();
    setActive(QStringLiteral("box_9"));
    EXPECT_EQ(ActiveProvider::displayName(), QStringLiteral("Box"));
    EXPECT_EQ(ActiveStorageProvider::identifier(), StorageProviderIdentifier::box);
    setActive(QStringLiteral("dropbox_dbid:1"));
    EXPECT_EQ(ActiveProvider::displayName(), QStringLiteral("Dropbox"));
    ActiveProvider::setDisplayNameSource({});
    ActiveStorageProvider::setIdentifierSource({});
}

TEST(VaultUID, ProviderAndFormsOfIdentifiers)
{
    EXPECT_EQ(vaultProvider(QStringLiteral("google_drive")), StorageProviderIdentifier::googleDrive);
    EXPECT_EQ(vaultProvider(QStringLiteral("google_drive_legacy")), StorageProviderIdentifier::googleDrive);
    EXPECT_EQ(vaultProvider(QStringLiteral("box")), std::nullopt);
    EXPECT_EQ(vaultProvider(QStringLiteral("box_1")), StorageProviderIdentifier::box);
    EXPECT_EQ(vaultProvider(QStringLiteral("dropbox_dbid:x")), StorageProviderIdentifier::dropbox);
    EXPECT_EQ(vaultProvider(QString()), std::nullopt);

    EXPECT_EQ(VaultUID::forGoogleAccount(QStringLiteral("1234_abc")), QStringLiteral("google_drive_1234_abc"));
    EXPECT_EQ(VaultUID::forGoogleAccount(QStringLiteral("a.b-c@d")), QStringLiteral("google_drive_abcd"));
    EXPECT_EQ(VaultUID::forGoogleAccount(QStringLiteral("Zoë7")), QStringLiteral("google_drive_Zoë7"));
    EXPECT_EQ(VaultUID::forGoogleAccount(QStringLiteral("@-.!")), QStringLiteral("google_drive_legacy"));
    const QString longVault = VaultUID::forGoogleAccount(QString(100, u'9') + QStringLiteral("-x"));
    EXPECT_EQ(longVault.size(), 93);
    EXPECT_TRUE(VaultUID::isRealGoogleVault(QStringLiteral("google_drive_1")));
    EXPECT_FALSE(VaultUID::isRealGoogleVault(QStringLiteral("google_drive_legacy")));
    EXPECT_FALSE(VaultUID::isRealGoogleVault(QStringLiteral("google_drive")));

    EXPECT_EQ(VaultUID::shortened(QStringLiteral("google_drive_legacy")), QStringLiteral("goo…acy"));
    EXPECT_EQ(VaultUID::shortened(QStringLiteral("box_12")), QStringLiteral("box_12"));
    EXPECT_EQ(VaultUID::shortened(QStringLiteral("box_123")), QStringLiteral("box…123"));
}

TEST_F(VaultManagerTest, ConnectedVaultsKeepOrderAndReassignTheActiveOne)
{
    vaults().addConnectedVaultUID(QStringLiteral("box_1"));
    vaults().addConnectedVaultUID(QStringLiteral("box_1"));
    vaults().addConnectedVaultUID(QStringLiteral("dropbox_dbid:2"));
    vaults().addConnectedVaultUID(QStringLiteral("google_drive_3"));
    EXPECT_EQ(vaults().connectedVaultUIDs(),
        (QStringList { QStringLiteral("box_1"), QStringLiteral("dropbox_dbid:2"), QStringLiteral("google_drive_3") }));

    vaults().setActiveVaultUID(QStringLiteral("box_1"));
    vaults().removeConnectedVaultUID(QStringLiteral("box_1"));
    EXPECT_EQ(vaults().connectedVaultUIDs(),
        (QStringList { QStringLiteral("dropbox_dbid:2"), QStringLiteral("google_drive_3") }));
    EXPECT_EQ(vaults().activeVaultUID(), QStringLiteral("dropbox_dbid:2"));

    vaults().removeConnectedVaultUID(QStringLiteral("google_drive_3"));
    EXPECT_EQ(vaults().activeVaultUID(), QStringLiteral("dropbox_dbid:2"));
    vaults().removeConnectedVaultUID(QStringLiteral("dropbox_dbid:2"));
    EXPECT_EQ(vaults().activeVaultUID(), QString());
    EXPECT_TRUE(group().contains(VaultManager::activeVaultKey));

    group().setValue(VaultManager::connectedVaultsKey, QVariantList { 1, QStringLiteral("box_1") });
    EXPECT_TRUE(vaults().connectedVaultUIDs().isEmpty());
}

TEST_F(VaultManagerTest, ConnectedVaultOfEachProvider)
{
    setConnected({ QStringLiteral("box_1"), QStringLiteral("weird"), QStringLiteral("dropbox_dbid:2"),
        QStringLiteral("box_3") });
    EXPECT_EQ(vaults().connectedVaultUID(StorageProviderIdentifier::box), QStringLiteral("box_1"));
    EXPECT_EQ(vaults().connectedVaultUID(StorageProviderIdentifier::dropbox), QStringLiteral("dropbox_dbid:2"));
    EXPECT_EQ(vaults().connectedVaultUID(StorageProviderIdentifier::googleDrive), std::nullopt);
}

TEST_F(VaultManagerTest, PreferredGoogleVault)
{
    const QString a = QStringLiteral("google_drive_A");
    const QString b = QStringLiteral("google_drive_B");
    const QString legacy = VaultUID::legacyGoogle;
    setConnected({ legacy, a, b, QStringLiteral("dropbox_dbid:d") });

    setActive(b);
    EXPECT_EQ(vaults().connectedVaultUID(StorageProviderIdentifier::googleDrive), b);

    setActive(QStringLiteral("dropbox_dbid:d"));
    EXPECT_EQ(vaults().connectedVaultUID(StorageProviderIdentifier::googleDrive), a) << "no bookmarks anywhere";
    bookmarkUnder(b);
    EXPECT_EQ(vaults().connectedVaultUID(StorageProviderIdentifier::googleDrive), b);

    setConnected({ legacy });
    EXPECT_EQ(vaults().connectedVaultUID(StorageProviderIdentifier::googleDrive), legacy);
    EXPECT_EQ(vaults().preferredGoogleVaultUID({ QStringLiteral("google_drive") }), QStringLiteral("google_drive"));
    EXPECT_EQ(vaults().preferredGoogleVaultUID({}), std::nullopt);
}

TEST_F(VaultManagerTest, LegacyVaultLeavesOnlyForARealGoogleVault)
{
    const QStringList connected { VaultUID::legacyGoogle, QStringLiteral("google_drive_A") };
    for (const QString& active : { VaultUID::legacyGoogle, QStringLiteral("dropbox_dbid:1"), QString() }) {
        setConnected(connected);
        vaults().removeLegacyGoogleVault(active);
        EXPECT_EQ(vaults().connectedVaultUIDs(), connected);
    }
    setActive(QStringLiteral("box_1"));
    vaults().removeLegacyGoogleVault(QStringLiteral("google_drive_A"));
    EXPECT_EQ(vaults().connectedVaultUIDs(), QStringList { QStringLiteral("google_drive_A") });
    EXPECT_EQ(vaults().activeVaultUID(), QStringLiteral("box_1"));
}

TEST_F(VaultManagerTest, BookmarkKeysOfAVault)
{
    const QString legacyKey = QStringLiteral("bookmark:/data/a");
    const QString accountKey = QStringLiteral("bookmark:google_drive_A:/data/a");
    const QString dropboxKey = QStringLiteral("bookmark:dropbox_dbid:AAH:/data/b");
    for (const QString& key : { legacyKey, accountKey, dropboxKey, QStringLiteral("bookmarkProvider:/data/a"),
             QStringLiteral("lastBackup:/data/a") })
        group().setValue(key, QByteArray("x"));

    EXPECT_EQ(VaultManager::bookmarkKeys(VaultUID::legacyGoogle, group()), QStringList { legacyKey });
    EXPECT_EQ(VaultManager::bookmarkKeys(QStringLiteral("google_drive_A"), group()), QStringList { accountKey });
    EXPECT_EQ(VaultManager::bookmarkKeys(QStringLiteral("dropbox_dbid:AAH"), group()), QStringList { dropboxKey });
    EXPECT_TRUE(VaultManager::bookmarkKeys(QStringLiteral("dropbox_dbid"), group()).isEmpty());
}

TARNWICK_CHILD_PROCESS(connectVaults)
{
    for (int i = 0; i < 30; ++i)
        VaultManager::shared().addConnectedVaultUID(args.at(0) + QString::number(i));
    VaultManager::shared().removeConnectedVaultUID(args.at(1));
    return 0;
}

TEST_F(VaultManagerTest, TwoProcessesChangingTheConnectedListLoseNoChange)
{
    setConnected({ QStringLiteral("box_gone"), QStringLiteral("dropbox_dbid:gone") });
    auto a = test::startChild(QStringLiteral("connectVaults"), { QStringLiteral("box_"), QStringLiteral("box_gone") });
    auto b = test::startChild(
        QStringLiteral("connectVaults"), { QStringLiteral("dropbox_dbid:"), QStringLiteral("dropbox_dbid:gone") });
    ASSERT_EQ(test::waitForChild(*a), 0);
    ASSERT_EQ(test::waitForChild(*b), 0);

    group().synchronize();
    const QStringList connected = vaults().connectedVaultUIDs();
    EXPECT_EQ(connected.size(), 60);
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(connected.contains(QStringLiteral("box_") + QString::number(i)));
        EXPECT_TRUE(connected.contains(QStringLiteral("dropbox_dbid:") + QString::number(i)));
    }
}

} // namespace
} // namespace tarnwick
