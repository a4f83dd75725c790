#include "app/engine/engine_hooks.h"

#include "app/encryption/active_storage_provider.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/mapping/file_mapping.h"
#include "app/services/active_provider.h"
#include "app/services/backup_constants.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "app/services/keychain/keychain_store.h"
#include "core/platform/shared_defaults.h"

#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tarnwick;

namespace {

// A keychain in memory that counts the reads reaching it.
class CountingKeychainStore final : public KeychainStore {
public:
    void save(const QString& service, const QString& account, const QByteArray& secret) override
    {
        items.save(service, account, secret);
    }
    std::optional<QByteArray> load(const QString& service, const QString& account) override
    {
        ++loads;
        return items.load(service, account);
    }
    bool deleteItem(const QString& service, const QString& account) override
    {
        return items.deleteItem(service, account);
    }
    int deleteAll(const QString& service) override { return items.deleteAll(service); }

    InMemoryKeychainStore items;
    std::atomic<int> loads { 0 };
};

class EngineHooksTest : public tarnwick::test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        KeychainStore::setSharedForTesting(&keychain);
        installEngineHooks();
    }
    void TearDown() override { KeychainStore::setSharedForTesting(nullptr); }

    CountingKeychainStore keychain;
};

} // namespace

TEST_F(EngineHooksTest, LowerLayersAskTheVaultsForTheActiveProvider)
{
    BackupConstants::sharedDefaults().setValue(
        QStringLiteral("vault.activeVaultUID"), QStringLiteral("dropbox_dbid:AAH"));
    EXPECT_EQ(ActiveProvider::displayName(), QStringLiteral("Dropbox"));
    EXPECT_EQ(ActiveStorageProvider::identifier(), StorageProviderIdentifier(StorageProviderIdentifier::dropbox));

    BackupConstants::sharedDefaults().setValue(QStringLiteral("vault.activeVaultUID"), QStringLiteral("box_77"));
    EXPECT_EQ(ActiveProvider::displayName(), QStringLiteral("Box"));
}

TEST_F(EngineHooksTest, MappingRowsRecordEncryptionOnlyWithTheFlagAndTheActiveProvidersKey)
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    defaults.setValue(QStringLiteral("vault.activeVaultUID"), QStringLiteral("box_77"));
    defaults.setValue(QStringLiteral("isEncryptionEnabled"), true);
    EXPECT_FALSE(FileMapping::currentEncryptionFlag()) << "flag without a key";

    keychain.save(KeychainService::shared().serviceName(),
        KeyLifecycleManager::masterKeyAccount(StorageProviderIdentifier::box), QByteArray(32, 'k'));
    EXPECT_TRUE(FileMapping::currentEncryptionFlag());

    defaults.setValue(QStringLiteral("vault.activeVaultUID"), QStringLiteral("dropbox_1"));
    EXPECT_FALSE(FileMapping::currentEncryptionFlag()) << "the key belongs to another provider";
}

TEST_F(EngineHooksTest, StartUpMovesALegacyMasterKeySoThatAStateCostsOneKeyringRead)
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    defaults.setValue(QStringLiteral("vault.activeVaultUID"), QStringLiteral("box_77"));
    defaults.setValue(QStringLiteral("isEncryptionEnabled"), true);
    const QString service = KeychainService::shared().serviceName();
    const QString boxAccount = KeyLifecycleManager::masterKeyAccount(StorageProviderIdentifier::box);
    keychain.items.save(service, QStringLiteral("master_key"), QByteArray(32, 'L'));

    installEngineHooks();
    EXPECT_EQ(keychain.items.load(service, boxAccount), QByteArray(32, 'L'));
    EXPECT_EQ(keychain.items.load(service, QStringLiteral("master_key")), std::nullopt);

    keychain.loads = 0;
    EXPECT_EQ(KeyLifecycleManager::shared().encryptionState(), EncryptionState::active);
    EXPECT_EQ(keychain.loads, 1) << "the state of a backup run reads the active key only";
}

TEST_F(EngineHooksTest, KeyringLockedAtStartUpLeavesTheMoveToTheFirstLookup)
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    defaults.setValue(QStringLiteral("vault.activeVaultUID"), QStringLiteral("box_77"));
    defaults.setValue(QStringLiteral("isEncryptionEnabled"), true);
    const QString service = KeychainService::shared().serviceName();
    keychain.items.save(service, QStringLiteral("master_key"), QByteArray(32, 'L'));

    keychain.items.setFailure(KeychainStoreError::locked);
    installEngineHooks();
    keychain.items.setFailure(std::nullopt);
    EXPECT_EQ(KeyLifecycleManager::shared().encryptionState(), EncryptionState::active)
        << "a key that could not be moved at start-up must not make uploads go out unencrypted";
    EXPECT_EQ(keychain.items.load(service, QStringLiteral("master_key")), std::nullopt);
}
