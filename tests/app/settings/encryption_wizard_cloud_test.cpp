// The encryption wizard end to end against the fake cloud's Google Drive: turning encryption on stores the document
// in the account and the key in the keyring, and the next backup uploads encrypted files; a second computer
// recovers the key from the words; turning it off after the owner's confirmation makes the next backup plain again;
// and a refused document leaves everything off.

#include "settings_test_support.h"

#include "app/encryption/active_storage_provider.h"
#include "app/encryption/encryption_config_service.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_encryption_config_store.h"
#include "app/services/backup_constants.h"
#include "app/settings/encryption_view_model.h"
#include "core/platform/shared_defaults.h"
#include "tests/app/providers/google_drive/drive_upload_test_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QJsonArray>
#include <QMap>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

using Step = EncryptionViewModel::EncryptionStep;

// Keyring service under which the wizard's master key is read back; every test looks up the
// account "master_key.google_drive" beneath it.
const QString keyringService = QStringLiteral("com.quorvane.Tarnwick.encryption");

// Each test drives a real EncryptionViewModel against the fake cloud's Google Drive account. It
// uses a keyring in memory, a config service whose Google Drive store writes into that account,
// and an upload manager that backs up a Documents folder of two files.
class EncryptionWizardCloudTest : public DriveUploadTest {
protected:
    EncryptionWizardCloudTest()
    {
        // Key stores and loads from the wizard land in this test's in-memory keyring, which the
        // assertions read; the destructor points the shared store away again.
        KeychainStore::setSharedForTesting(&keyring);
        ActiveStorageProvider::setIdentifierSource({});
        // Only Google Drive gets a config store, so enabling uploads encryption_config.json into
        // the account, where documentsInTheCloud counts it.
        configs.setStore(StorageProviderIdentifier::googleDrive, std::make_shared<GoogleDriveEncryptionConfigStore>());
        // Ada is signed in with the fixture's token, so the googleAccessToken hook below returns a
        // value rather than nullopt.
        google->setSignedInUser(signedInAda(token));
        DriveUploadManager::Options options;
        options.previewing = true;
        options.monitorSession = [](const std::shared_ptr<UploadSession>&) {};
        manager = std::make_unique<DriveUploadManager>(options);
        root = files.filePath(QStringLiteral("Documents"));
        QDir().mkpath(root);
        writeFile(root + QStringLiteral("/letter.txt"), "Dear Ada,");
        // The second file sits in notes/, so backUpAndList has to descend into a folder to find
        // it; it is 70000 bytes rather than a short text.
        writeFile(root + QStringLiteral("/notes/plan.md"), QByteArray(70000, 'p'));
    }

    ~EncryptionWizardCloudTest() override { KeychainStore::setSharedForTesting(nullptr); }

    // Wires the view model to this fixture. The active provider is always Google Drive, and
    // configs, the Google service, the owner's confirmation and the sleeper are this fixture's
    // members. Token refresh completes at once and the clipboard is inert.
    EncryptionServices services()
    {
        EncryptionServices services;
        services.activeProvider = [] { return StorageProviderIdentifier(StorageProviderIdentifier::googleDrive); };
        services.keys = []() -> KeyLifecycleManager& { return KeyLifecycleManager::shared(); };
        services.configs = [this]() -> EncryptionConfigService& { return configs; };
        services.authProvider = [](StorageProviderIdentifier) { return std::shared_ptr<AuthProvider>(); };
        services.googleAuthService = [this] { return google; };
        services.refreshGoogleTokens = [](std::shared_ptr<GoogleAuthService>) -> QCoro::Task<void> { co_return; };
        // Yields nullopt when nobody is signed in, so a signed-out service gives the wizard no
        // token to upload with.
        services.googleAccessToken = [](GoogleAuthService& service) -> std::optional<QString> {
            return service.signedInUser() ? std::optional(service.signedInUser()->accessToken) : std::nullopt;
        };
        services.boxFolderID = [](AuthProvider&) { return std::optional<QString>(); };
        // Toggling encryption clears mapping metadata in the shared store; the disabling test then
        // expects every file to go up again.
        services.clearMappingMetadata = [] { return FileMappingStore::shared().clearMetadataForEncryptionToggle(); };
        // The scripted authenticator's answer decides whether the owner confirms a request such as
        // disabling.
        services.authenticator = [this]() -> DeviceAuthenticator& { return owner; };
        services.setClipboardText = [](const QString&) {};
        services.clipboardText = [] { return QString(); };
        services.sleeper = [this]() -> Sleeper& { return held; };
        services.isRunningForPreviews = [] { return false; };
        return services;
    }

    std::unique_ptr<EncryptionViewModel> wizard()
    {
        auto model = std::make_unique<EncryptionViewModel>(services());
        // Refreshing before handing the model out makes currentStep reflect what is stored; in a
        // fresh test that is inactive.
        runTask(model->refreshState());
        return model;
    }

    // Through the wizard's steps as the user clicks them; the words it showed.
    QStringList enable(EncryptionViewModel& model)
    {
        // The order matters: the toggle and each step name come before the password. The phrase is
        // read only after createMasterPassword has made it. The phrase must be marked saved before
        // finishSetup.
        model.setEncryptionToggleOn(true);
        model.setStepName(QStringLiteral("infoChoice"));
        model.setStepName(QStringLiteral("createPassword"));
        model.setPassword(QStringLiteral("correct horse battery"));
        model.setConfirmPassword(QStringLiteral("correct horse battery"));
        runTask(model.createMasterPassword());
        const QStringList words = model.recoveryPhrase();
        model.setHasSavedPhrase(true);
        // finishSetup uploads the document and stores the key. When the upload is refused, the
        // last test shows the wizard ending at infoChoice with an error instead of active.
        runTask(model.finishSetup(google));
        return words;
    }

    // One backup of the test folder; the files the application data folder holds afterwards, by name, each with
    // whether its content is in the encrypted format.
    QMap<QString, bool> backUpAndList()
    {
        auto tokens = std::make_shared<FixedTokenProvider>(QStringList { token });
        // Backs up the Documents folder with the fixture's single token, then lists the result
        // from the cloud's own tree.
        runTask(manager->uploadFolder(QUrl::fromLocalFile(root), std::nullopt, tokens, 4, std::nullopt, {}, {}, false,
            std::nullopt, std::make_shared<UploadSessionState>(), std::nullopt, std::nullopt));
        QMap<QString, bool> names;
        std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& item) {
            for (const QJsonValue& value : item.value(QStringLiteral("children")).toArray()) {
                const QJsonObject child = value.toObject();
                // Trashed items are skipped, so only files still present in the space are listed.
                if (child.value(QStringLiteral("trashed")).toBool())
                    continue;
                if (child.value(QStringLiteral("folder")).toBool())
                    walk(child);
                else
                    names.insert(child.value(QStringLiteral("name")).toString(),
                        contentOf(child.value(QStringLiteral("id")).toString()).startsWith("TRNWK"));
            }
        };
        // The tree of Ada's application data space comes from the fake cloud's control endpoint,
        // not through the upload manager.
        walk(cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree?space=appDataFolder").arg(adaEmail)).json());
        return names;
    }

    int documentsInTheCloud()
    {
        int count = 0;
        const QJsonObject tree
            = cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree?space=appDataFolder").arg(adaEmail)).json();
        // Only top-level children count; each name comparison adds 1 or 0, so two config documents
        // would give 2.
        for (const QJsonValue& value : tree.value(QStringLiteral("children")).toArray())
            count += value.toObject().value(QStringLiteral("name")).toString() == u"encryption_config.json";
        return count;
    }

    bool flag() { return BackupConstants::sharedDefaults().boolValue(QStringLiteral("isEncryptionEnabled")); }

    TempEnvironment computer;
    // A vault of its own per test: the backup root and the rows of an earlier test's cloud mean nothing here.
    static inline int testNumber = 0;
    ScopedPreference vault { QStringLiteral("vault.activeVaultUID"),
        QStringLiteral("google_drive_wizard%1").arg(++testNumber) };
    InMemoryKeychainStore keyring;
    EncryptionConfigService configs;
    std::shared_ptr<GoogleAuthService> google = std::make_shared<GoogleAuthService>();
    ScriptedAuthenticator owner;
    HeldSleeper held;
    TestThreadSleeper sleeper;
    std::unique_ptr<DriveUploadManager> manager;
    QString root;
};

TEST_F(EncryptionWizardCloudTest, EnablingStoresTheDocumentAndTheKeyAndTheNextBackupIsEncrypted)
{
    auto model = wizard();
    ASSERT_EQ(model->currentStep(), Step::inactive);
    enable(*model);
    ASSERT_EQ(model->currentStep(), Step::active) << model->errorMessageText().toStdString();
    EXPECT_EQ(documentsInTheCloud(), 1);
    EXPECT_TRUE(keyring.load(keyringService, QStringLiteral("master_key.google_drive")).has_value());
    EXPECT_TRUE(flag());

    const QMap<QString, bool> encrypted = backUpAndList();
    // QMap keys come out sorted, so the config document and both backed-up files appear in
    // alphabetical order; the document shares the space with the backups.
    EXPECT_EQ(encrypted.keys(), QStringList({ "encryption_config.json", "letter.txt", "plan.md" }));
    EXPECT_TRUE(encrypted.value(QStringLiteral("letter.txt")));
    EXPECT_TRUE(encrypted.value(QStringLiteral("plan.md")));
}

TEST_F(EncryptionWizardCloudTest, ASecondComputerRecoversTheKeyFromTheWords)
{
    auto first = wizard();
    const QStringList words = enable(*first);
    ASSERT_EQ(first->currentStep(), Step::active);
    const std::optional<QByteArray> key = keyring.load(keyringService, QStringLiteral("master_key.google_drive"));

    // The second computer has its own environment and an empty keyring; only the cloud account is
    // shared with the first.
    const TempEnvironment otherComputer;
    InMemoryKeychainStore otherKeyring;
    KeychainStore::setSharedForTesting(&otherKeyring);
    auto second = wizard();
    // Inactive despite the document in the cloud, because this keyring holds no key.
    EXPECT_EQ(second->currentStep(), Step::inactive);
    second->setEncryptionToggleOn(true);
    second->setStepName(QStringLiteral("infoChoice"));
    second->setStepName(QStringLiteral("recoveryInput"));
    second->setRecoveryText(words.join(u' '));
    runTask(second->recoverFromPhrase(google));
    EXPECT_EQ(second->currentStep(), Step::active) << second->errorMessageText().toStdString();
    // The key rebuilt from the words matches the first computer's key byte for byte.
    EXPECT_EQ(otherKeyring.load(keyringService, QStringLiteral("master_key.google_drive")), key);
    EXPECT_TRUE(flag());
    // otherKeyring is a local that dies at the end of this test, so the shared store is pointed
    // back before it does.
    KeychainStore::setSharedForTesting(&keyring);
}

TEST_F(EncryptionWizardCloudTest, DisablingAfterTheOwnersConfirmationMakesTheNextBackupPlain)
{
    auto model = wizard();
    enable(*model);
    ASSERT_EQ(model->currentStep(), Step::active);
    // A first, encrypted backup, so disabling has something already in the cloud to replace.
    backUpAndList();

    // A refused confirmation leaves encryption active and the flag set, even though the toggle was
    // switched off.
    owner.answer = false;
    model->setEncryptionToggleOn(false);
    runTask(model->requestDisableEncryption());
    EXPECT_EQ(model->currentStep(), Step::active);
    EXPECT_TRUE(flag());

    owner.answer = true;
    runTask(model->requestDisableEncryption());
    EXPECT_EQ(model->currentStep(), Step::inactive);
    EXPECT_FALSE(flag());
    // Disabling deletes the key as well as clearing the flag.
    EXPECT_FALSE(keyring.load(keyringService, QStringLiteral("master_key.google_drive")).has_value());

    // Every file went up again, in the clear.
    const QMap<QString, bool> encrypted = backUpAndList();
    // The default of true means a file missing from the listing fails the check rather than
    // passing as plain.
    EXPECT_EQ(encrypted.value(QStringLiteral("letter.txt"), true), false);
    EXPECT_EQ(encrypted.value(QStringLiteral("plan.md"), true), false);
}

TEST_F(EncryptionWizardCloudTest, ARefusedDocumentLeavesEverythingOff)
{
    // The next POST to an upload path answers 403, so the config document's upload during
    // finishSetup is refused.
    failNext(QStringLiteral("POST"), QStringLiteral("/upload/*"), 403);
    auto model = wizard();
    enable(*model);
    EXPECT_EQ(model->currentStep(), Step::infoChoice);
    EXPECT_EQ(model->errorMessageText(), u"Failed to save config: Failed to upload config (HTTP 403).");
    EXPECT_EQ(documentsInTheCloud(), 0);
    // Nothing at all is left in the keyring, not just the Google Drive key.
    EXPECT_EQ(keyring.itemCount(), 0);
    EXPECT_FALSE(flag());

    const QMap<QString, bool> encrypted = backUpAndList();
    EXPECT_EQ(encrypted.value(QStringLiteral("letter.txt"), true), false);
}

} // namespace
} // namespace tarnwick::test
