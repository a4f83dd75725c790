#include "app/encryption/cipher_error.h"
#include "app/encryption/encryption_config_service.h"
#include "app/encryption/encryption_setup.h"
#include "app/encryption/keychain_error.h"
#include "app/encryption/keychain_service.h"
#include "app/services/backup_constants.h"

#include "core/decoding_error.h"
#include "core/platform/shared_defaults.h"

#include "tests/app/encryption/encryption_test_fixture.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace tarnwick;
using test::runTask;

namespace {

const QString serviceName = QStringLiteral("com.quorvane.Tarnwick.encryption");

// A cloud account in memory: keeps every uploaded document, fetches the last one, and fails when told to.
class ScriptedStore final : public EncryptionConfigStore {
public:
    QCoro::Task<void> upload(EncryptionConfig config, Access access) override
    {
        accessTokens.append(access.accessToken);
        if (onUpload)
            onUpload();
        if (failure)
            throw *failure;
        documents.append(config);
        co_return;
    }

    QCoro::Task<EncryptionConfig> fetch(Access access) override
    {
        accessTokens.append(access.accessToken);
        if (failure)
            throw *failure;
        if (documents.isEmpty())
            throw Error(QStringLiteral("Tarnwick"), 404, QStringLiteral("Configuration file not found"));
        // A copy: QCoro moves from a non-const lvalue given to co_return.
        const EncryptionConfig document = documents.last();
        co_return document;
    }

    std::function<void()> onUpload;
    std::optional<Error> failure;
    QList<EncryptionConfig> documents;
    QStringList accessTokens;
};

class EncryptionSetupTest : public test::EncryptionTest {
protected:
    EncryptionSetupTest()
    {
        configs.setStore(StorageProviderIdentifier::googleDrive, drive);
        configs.setStore(StorageProviderIdentifier::dropbox, dropbox);
    }

    bool flagPresent() const
    {
        return BackupConstants::sharedDefaults().contains(QStringLiteral("isEncryptionEnabled"));
    }
    std::optional<QByteArray> stored(StorageProviderIdentifier provider)
    {
        return keychainStore.load(serviceName, KeyLifecycleManager::masterKeyAccount(provider));
    }

    KeychainService keychain { serviceName };
    KeyLifecycleManager keys { keychain };
    EncryptionConfigService configs;
    EncryptionSetup setup { keys, configs };
    std::shared_ptr<ScriptedStore> drive = std::make_shared<ScriptedStore>();
    std::shared_ptr<ScriptedStore> dropbox = std::make_shared<ScriptedStore>();
};

EncryptionConfigStore::Access withToken(const char* token)
{
    return { QString::fromLatin1(token), std::nullopt };
}

} // namespace

TEST_F(EncryptionSetupTest, TheKeyIsSavedOnlyOnceItsDocumentIsInTheAccount)
{
    const KeyLifecycleManager::PendingEncryption pending = keys.enableEncryption(QStringLiteral("pw"));
    bool uploadSawEncryptionOff = false;
    drive->onUpload = [&] {
        // A backup running while the document travels must not seal files with the new key.
        uploadSawEncryptionOff = keychainStore.itemCount() == 0 && !flagPresent() && !keys.isEncryptionActive();
    };

    runTask(setup.finishEnabling(pending, withToken("drive-token")));
    EXPECT_TRUE(uploadSawEncryptionOff);
    ASSERT_EQ(drive->documents.size(), 1);
    EXPECT_EQ(drive->documents.first(), pending.config);
    EXPECT_EQ(drive->accessTokens, QStringList { QStringLiteral("drive-token") });
    EXPECT_EQ(stored(StorageProviderIdentifier::googleDrive), pending.masterKey.bytes());
    EXPECT_TRUE(keys.isEncryptionEnabled());
    EXPECT_TRUE(keys.isEncryptionActive());
}

TEST_F(EncryptionSetupTest, AFailedStoreLeavesEncryptionOffWithNoKey)
{
    const KeyLifecycleManager::PendingEncryption pending = keys.enableEncryption(QStringLiteral("pw"));
    drive->failure = Error(QStringLiteral("Tarnwick"), 400, QStringLiteral("Failed to upload config (HTTP 500)"));
    try {
        runTask(setup.finishEnabling(pending, withToken("t")));
        FAIL() << "the failed store was reported as success";
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Failed to upload config (HTTP 500)"));
    }
    EXPECT_EQ(keychainStore.itemCount(), 0);
    EXPECT_FALSE(flagPresent());
    EXPECT_EQ(keys.encryptionState(), EncryptionState::off);

    // The same pending key can still be finished once the account answers.
    drive->failure.reset();
    runTask(setup.finishEnabling(pending, withToken("t")));
    EXPECT_EQ(stored(StorageProviderIdentifier::googleDrive), pending.masterKey.bytes());
}

TEST_F(EncryptionSetupTest, AKeychainFailureAfterTheStoreLeavesTheFlagOff)
{
    const KeyLifecycleManager::PendingEncryption pending = keys.enableEncryption(QStringLiteral("pw"));
    drive->onUpload = [&] { keychainStore.setFailure(KeychainStoreError::locked); };
    EXPECT_THROW(runTask(setup.finishEnabling(pending, withToken("t"))), KeychainError);
    keychainStore.setFailure(std::nullopt);
    EXPECT_EQ(keychainStore.itemCount(), 0);
    EXPECT_FALSE(flagPresent());
}

TEST_F(EncryptionSetupTest, TheDocumentGoesToTheAccountTheKeyWasMadeFor)
{
    setActiveProvider(StorageProviderIdentifier::dropbox);
    const KeyLifecycleManager::PendingEncryption pending = keys.enableEncryption(QStringLiteral("pw"));
    setActiveProvider(StorageProviderIdentifier::googleDrive);

    runTask(setup.finishEnabling(pending, withToken("t")));
    EXPECT_EQ(dropbox->documents.size(), 1);
    EXPECT_TRUE(drive->documents.isEmpty());
    EXPECT_EQ(stored(StorageProviderIdentifier::dropbox), pending.masterKey.bytes());
    EXPECT_EQ(stored(StorageProviderIdentifier::googleDrive), std::nullopt);
}

TEST_F(EncryptionSetupTest, RecoveryReadsTheActiveProvidersDocumentAndStoresNothingOnFailure)
{
    const KeyLifecycleManager::PendingEncryption pending = keys.enableEncryption(QStringLiteral("pw"));
    runTask(setup.finishEnabling(pending, withToken("t")));
    keys.resetAllKeys();

    QStringList wrongPhrase = pending.recoveryPhrase;
    wrongPhrase.swapItemsAt(0, 23);
    if (wrongPhrase == pending.recoveryPhrase)
        wrongPhrase[0] = wrongPhrase[0] == u"zebra" ? QStringLiteral("apple") : QStringLiteral("zebra");
    EXPECT_THROW(runTask(setup.recover(wrongPhrase, withToken("t"))), CipherError);
    EXPECT_EQ(keychainStore.itemCount(), 0);
    EXPECT_FALSE(flagPresent());

    drive->failure
        = Error(QStringLiteral("Tarnwick"), 401, QStringLiteral("Failed to search Drive for config (HTTP 401)"));
    EXPECT_THROW(runTask(setup.recover(pending.recoveryPhrase, withToken("t"))), Error);
    EXPECT_EQ(keychainStore.itemCount(), 0);
    drive->failure.reset();

    runTask(setup.recover(pending.recoveryPhrase, withToken("t")));
    EXPECT_EQ(stored(StorageProviderIdentifier::googleDrive), pending.masterKey.bytes());
    EXPECT_TRUE(keys.isEncryptionActive());
}

TEST_F(EncryptionSetupTest, AProviderWithoutAStoreRefusesWithoutStoringAnything)
{
    setActiveProvider(StorageProviderIdentifier::box);
    const KeyLifecycleManager::PendingEncryption pending = keys.enableEncryption(QStringLiteral("pw"));
    try {
        runTask(setup.finishEnabling(pending, withToken("t")));
        FAIL() << "no store, yet success";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Tarnwick"));
        EXPECT_EQ(error.code(), 400);
        EXPECT_TRUE(error.description().contains(u"Box"));
    }
    EXPECT_EQ(keychainStore.itemCount(), 0);
    EXPECT_FALSE(flagPresent());
    EXPECT_THROW(runTask(configs.fetchConfig(StorageProviderIdentifier::box, withToken("t"))), Error);
}

TEST(EncryptionConfigService, DriveOperationsUseTheDriveStoreWithTheCallersToken)
{
    EncryptionConfigService configs;
    const auto drive = std::make_shared<ScriptedStore>();
    configs.setStore(StorageProviderIdentifier::googleDrive, drive);
    EncryptionConfig config;
    config.salt = QStringLiteral("salt");
    runTask(configs.uploadConfigToDrive(config, QStringLiteral("one")));
    EXPECT_EQ(runTask(configs.fetchConfigFromDrive(QStringLiteral("two"))), config);
    EXPECT_EQ(drive->accessTokens, (QStringList { QStringLiteral("one"), QStringLiteral("two") }));

    configs.setStore(StorageProviderIdentifier::googleDrive, nullptr);
    EXPECT_THROW(runTask(configs.fetchConfigFromDrive(QStringLiteral("three"))), Error);
    EXPECT_EQ(drive->accessTokens.size(), 2);
}

TEST(EncryptionConfigService, DriveListNeedsFilesWithStringIds)
{
    using Case = DecodingError::Case;
    struct Row {
        const char* name;
        QByteArray body;
        std::optional<Case> failure;
        QStringList ids;
    };
    const std::vector<Row> rows {
        { "two files, extra members ignored",
            R"({"kind":"drive#fileList","files":[{"id":"a","name":"encryption_config.json"},{"id":"b"}]})", {},
            { QStringLiteral("a"), QStringLiteral("b") } },
        { "no files", R"({"files":[]})", {}, {} },
        { "files missing", R"({"kind":"drive#fileList"})", Case::keyNotFound, {} },
        { "files null", R"({"files":null})", Case::valueNotFound, {} },
        { "files not an array", R"({"files":{}})", Case::typeMismatch, {} },
        { "an entry without id", R"({"files":[{"name":"x"}]})", Case::keyNotFound, {} },
        { "an id that is a number", R"({"files":[{"id":7}]})", Case::typeMismatch, {} },
        { "an entry that is not an object", R"({"files":["a"]})", Case::typeMismatch, {} },
        { "not an object", R"([])", Case::typeMismatch, {} },
        { "not JSON", "<html>", Case::dataCorrupted, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            const EncryptionConfigService::DriveList list = EncryptionConfigService::DriveList::decode(row.body);
            EXPECT_FALSE(row.failure);
            QStringList ids;
            for (const auto& file : list.files)
                ids.append(file.id);
            EXPECT_EQ(ids, row.ids);
        } catch (const DecodingError& error) {
            EXPECT_EQ(std::optional(error.errorCase()), row.failure);
        }
    }
}
