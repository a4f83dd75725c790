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

using namespace tarnwick;

namespace {

class EngineHooksTest : public tarnwick::test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        KeychainStore::setSharedForTesting(&keychain);
        installEngineHooks();
    }
    void TearDown() override { KeychainStore::setSharedForTesting(nullptr); }

    InMemoryKeychainStore keychain;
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
