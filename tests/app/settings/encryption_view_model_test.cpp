// The encryption wizard's model with an in-memory keyring and document store: where it starts, every step of
// turning encryption on and off and of recovering, and what it leaves behind when a step fails.

#include "settings_test_support.h"

#include "app/encryption/lifecycle_error.h"
#include "app/services/backup_constants.h"
#include "app/settings/encryption_view_model.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/run_task.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

using Step = EncryptionViewModel::EncryptionStep;

class EncryptionWizardTest : public SettingsRig {
protected:
    EncryptionWizardTest() { useProvider(StorageProviderIdentifier::dropbox); }

    void useProvider(StorageProviderIdentifier provider)
    {
        BackupConstants::sharedDefaults().setValue(QStringLiteral("storage.primaryProvider"), provider.rawValue());
    }

    std::unique_ptr<EncryptionViewModel> makeWizard()
    {
        auto wizard = std::make_unique<EncryptionViewModel>(encryptionServices());
        runTask(wizard->refreshState());
        return wizard;
    }

    // A wizard in the phrase step of a new key for the active provider.
    std::unique_ptr<EncryptionViewModel> wizardWithNewKey()
    {
        auto wizard = makeWizard();
        wizard->setEncryptionToggleOn(true);
        wizard->setStep(Step::createPassword);
        wizard->setPassword(QStringLiteral("correct horse"));
        wizard->setConfirmPassword(QStringLiteral("correct horse"));
        runTask(wizard->createMasterPassword());
        return wizard;
    }

    std::shared_ptr<FakeSignIn> signedIn(StorageProviderIdentifier provider)
    {
        auto account = signIn(provider);
        account->signedIn = true;
        return account;
    }
};

TEST_F(EncryptionWizardTest, ItStartsActiveOnlyWhenTheFlagAndTheKeyAreBothThere)
{
    struct Case {
        const char* name;
        bool flag;
        bool key;
        Step step;
        const char* status;
    };
    const std::vector<Case> cases {
        { "off", false, false, Step::inactive, "Data is currently stored in plain text." },
        { "enabled without key", true, false, Step::inactive, "Data is currently stored in plain text." },
        { "key without flag", false, true, Step::inactive, "Data is currently stored in plain text." },
        { "active", true, true, Step::active, "Your Master Password is set." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keyring.deleteAll(keychain.serviceName());
        BackupConstants::sharedDefaults().setValue(QStringLiteral("isEncryptionEnabled"), c.flag);
        if (c.key)
            storeKey(StorageProviderIdentifier::dropbox);
        auto wizard = makeWizard();
        EXPECT_EQ(wizard->currentStep(), c.step);
        EXPECT_EQ(wizard->statusLine(), QString::fromUtf8(c.status));
        EXPECT_EQ(wizard->isEncryptionToggleOn(), c.step == Step::active);
    }
}

TEST_F(EncryptionWizardTest, PasswordsMustMatchExactlyAndNotBeEmpty)
{
    auto wizard = makeWizard();
    EXPECT_FALSE(wizard->passwordsMatch());
    runTask(wizard->createMasterPassword());
    EXPECT_EQ(wizard->errorMessage(), QStringLiteral("Passwords do not match"));
    wizard->setPassword(QStringLiteral("Secret"));
    wizard->setConfirmPassword(QStringLiteral("secret"));
    EXPECT_FALSE(wizard->canCreatePassword());
    wizard->setConfirmPassword(QStringLiteral("Secret"));
    EXPECT_TRUE(wizard->canCreatePassword());
}

TEST_F(EncryptionWizardTest, ANewKeyStaysInMemoryUntilItsDocumentIsStored)
{
    auto wizard = wizardWithNewKey();
    EXPECT_EQ(wizard->currentStep(), Step::backupPhrase);
    EXPECT_EQ(wizard->recoveryPhrase().size(), 24);
    EXPECT_TRUE(wizard->hasPendingConfig());
    EXPECT_FALSE(hasKey(StorageProviderIdentifier::dropbox));
    EXPECT_FALSE(encryptionFlag());

    // Without the saved-phrase confirmation nothing happens.
    runTask(wizard->finishSetup(nullptr));
    EXPECT_FALSE(wizard->isProcessing());
    EXPECT_TRUE(dropboxStore->accesses.isEmpty());
}

TEST_F(EncryptionWizardTest, AFinishedSetupStoresTheDocumentThenTheKeyAndWipesTheTypedSecrets)
{
    signedIn(StorageProviderIdentifier::dropbox);
    auto wizard = wizardWithNewKey();
    const QByteArray newKey = wizard->pendingEncryption()->masterKey.bytes();
    wizard->setHasSavedPhrase(true);
    runTask(wizard->finishSetup(nullptr));
    EXPECT_EQ(wizard->currentStep(), Step::active);
    EXPECT_FALSE(wizard->isProcessing());
    ASSERT_EQ(dropboxStore->documents.size(), 1);
    EXPECT_EQ(dropboxStore->accesses.first().accessToken, u"mock-access-token");
    EXPECT_EQ(keyring.load(keychain.serviceName(), QStringLiteral("master_key.dropbox")), newKey);
    EXPECT_TRUE(encryptionFlag());
    EXPECT_EQ(clearedMetadata, 1);
    EXPECT_TRUE(wizard->password().isEmpty());
    EXPECT_TRUE(wizard->confirmPassword().isEmpty());
    EXPECT_TRUE(wizard->recoveryPhrase().isEmpty());
    EXPECT_FALSE(wizard->hasPendingConfig());
}

TEST_F(EncryptionWizardTest, AFailedFinishLeavesEncryptionOffWithNothingHalfDone)
{
    struct Case {
        const char* name;
        StorageProviderIdentifier provider;
        bool signedIn;
        std::optional<Error> storeFailure;
        const char* message;
    };
    const std::vector<Case> cases {
        { "Dropbox not signed in", StorageProviderIdentifier::dropbox, false, std::nullopt,
            "Failed to save config: Dropbox not connected." },
        { "Box not registered", StorageProviderIdentifier::box, false, std::nullopt,
            "Failed to save config: Box not connected." },
        { "document refused", StorageProviderIdentifier::dropbox, true,
            Error(QStringLiteral("Tarnwick"), 400, QStringLiteral("Failed to upload config (HTTP 403)")),
            "Failed to save config: Failed to upload config (HTTP 403)." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIns.clear();
        useProvider(c.provider);
        if (c.signedIn)
            signedIn(c.provider);
        dropboxStore->failure = c.storeFailure ? std::make_exception_ptr(*c.storeFailure) : nullptr;
        // A key the provider had before the wizard is left as it is.
        storeKey(StorageProviderIdentifier::googleDrive);
        auto wizard = wizardWithNewKey();
        wizard->setHasSavedPhrase(true);
        runTask(wizard->finishSetup(nullptr));
        EXPECT_EQ(wizard->currentStep(), Step::infoChoice);
        EXPECT_EQ(wizard->errorMessage(), QString::fromUtf8(c.message));
        EXPECT_FALSE(wizard->isProcessing());
        EXPECT_FALSE(wizard->hasPendingConfig());
        EXPECT_FALSE(wizard->hasSavedPhrase());
        EXPECT_TRUE(wizard->recoveryPhrase().isEmpty());
        EXPECT_FALSE(hasKey(c.provider));
        EXPECT_TRUE(hasKey(StorageProviderIdentifier::googleDrive));
        EXPECT_FALSE(encryptionFlag());
        EXPECT_EQ(clearedMetadata, 0);
        EXPECT_TRUE(dropboxStore->documents.isEmpty());
    }
}

TEST_F(EncryptionWizardTest, TheBoxFolderIsPassedOnlyWhenTheSignInKeepsOneOtherThanTheRoot)
{
    useProvider(StorageProviderIdentifier::box);
    signedIn(StorageProviderIdentifier::box);
    for (const auto& [kept, passed] :
        std::vector<std::pair<std::optional<QString>, std::optional<QString>>> { { std::nullopt, std::nullopt },
            { QStringLiteral("0"), std::nullopt }, { QStringLiteral("12345"), QStringLiteral("12345") } }) {
        EncryptionServices services = encryptionServices();
        services.boxFolderID = [kept = kept](AuthProvider&) { return kept; };
        EncryptionViewModel wizard(services);
        wizard.setRecoveryText(QStringLiteral("a b c d e f g h i j k l"));
        runTask(wizard.recoverFromPhrase(nullptr));
        ASSERT_FALSE(boxStore->accesses.isEmpty());
        EXPECT_EQ(boxStore->accesses.last().folderID, passed);
    }
}

TEST_F(EncryptionWizardTest, RecoveryNeedsTwelveWordsAndReportsEachFailureItsOwnWay)
{
    auto wizard = makeWizard();
    wizard->setStep(Step::recoveryInput);
    wizard->setRecoveryText(QStringLiteral("one two three four five six seven eight nine ten eleven"));
    runTask(wizard->recoverFromPhrase(nullptr));
    EXPECT_EQ(wizard->errorMessage(), QStringLiteral("Phrase is too short (expected 12+ words)."));
    EXPECT_TRUE(dropboxStore->accesses.isEmpty());

    signedIn(StorageProviderIdentifier::dropbox);
    wizard->setRecoveryText(
        QStringLiteral("  one two\tthree\nfour five six  seven eight\n\nnine ten eleven twelve \n"));
    runTask(wizard->recoverFromPhrase(nullptr));
    EXPECT_EQ(wizard->errorMessage(), QStringLiteral("Error: Configuration file not found"));
    EXPECT_EQ(wizard->currentStep(), Step::recoveryInput);
    EXPECT_FALSE(wizard->isProcessing());

    dropboxStore->failure = std::make_exception_ptr(LifecycleError(LifecycleError::Case::invalidConfigFormat));
    runTask(wizard->recoverFromPhrase(nullptr));
    EXPECT_EQ(wizard->errorMessage(), QStringLiteral("Invalid configuration file."));
    EXPECT_FALSE(hasKey(StorageProviderIdentifier::dropbox));
}

TEST_F(EncryptionWizardTest, ARecoveryWithTheRightWordsRestoresTheKeyWithoutUploadingEverythingAgain)
{
    signedIn(StorageProviderIdentifier::dropbox);
    auto first = wizardWithNewKey();
    const QStringList words = first->recoveryPhrase();
    const QByteArray key = first->pendingEncryption()->masterKey.bytes();
    first->setHasSavedPhrase(true);
    runTask(first->finishSetup(nullptr));
    keyring.deleteAll(keychain.serviceName());
    BackupConstants::sharedDefaults().remove(QStringLiteral("isEncryptionEnabled"));
    const int clearedBefore = clearedMetadata;

    auto second = makeWizard();
    second->setStep(Step::recoveryInput);
    second->setRecoveryText(words.join(u' '));
    runTask(second->recoverFromPhrase(nullptr));
    EXPECT_EQ(second->currentStep(), Step::active);
    EXPECT_TRUE(second->recoveryText().isEmpty());
    EXPECT_FALSE(second->errorMessage().has_value());
    EXPECT_EQ(keyring.load(keychain.serviceName(), QStringLiteral("master_key.dropbox")), key);
    EXPECT_TRUE(encryptionFlag());
    EXPECT_EQ(clearedMetadata, clearedBefore);
}

TEST_F(EncryptionWizardTest, TurningOffWhileActiveNeedsTheOwnerAndThenUploadsEverythingAgain)
{
    BackupConstants::sharedDefaults().setValue(QStringLiteral("isEncryptionEnabled"), true);
    storeKey(StorageProviderIdentifier::dropbox);
    auto wizard = makeWizard();
    ASSERT_EQ(wizard->currentStep(), Step::active);

    authenticator.answer = false;
    runTask(wizard->requestDisableEncryption());
    EXPECT_EQ(wizard->currentStep(), Step::active);
    EXPECT_TRUE(hasKey(StorageProviderIdentifier::dropbox));
    EXPECT_TRUE(encryptionFlag());
    EXPECT_EQ(clearedMetadata, 0);

    authenticator.answer = true;
    runTask(wizard->requestDisableEncryption());
    EXPECT_EQ(authenticator.reasons.last(), u"disable your encryption settings");
    EXPECT_EQ(wizard->currentStep(), Step::inactive);
    EXPECT_FALSE(hasKey(StorageProviderIdentifier::dropbox));
    EXPECT_FALSE(BackupConstants::sharedDefaults().contains(QStringLiteral("isEncryptionEnabled")));
    EXPECT_EQ(clearedMetadata, 1);
}

TEST_F(EncryptionWizardTest, LeavingTheWizardMidwayWipesItButKeepsAnEarlierKey)
{
    storeKey(StorageProviderIdentifier::dropbox);
    auto wizard = wizardWithNewKey();
    wizard->setRecoveryText(QStringLiteral("typed words"));
    wizard->setEncryptionToggleOn(false);
    EXPECT_EQ(wizard->currentStep(), Step::inactive);
    EXPECT_TRUE(wizard->password().isEmpty());
    EXPECT_TRUE(wizard->recoveryPhrase().isEmpty());
    EXPECT_TRUE(wizard->recoveryText().isEmpty());
    EXPECT_FALSE(wizard->hasPendingConfig());
    EXPECT_TRUE(hasKey(StorageProviderIdentifier::dropbox));
    EXPECT_TRUE(authenticator.reasons.isEmpty());
}

TEST_F(EncryptionWizardTest, ACopiedPhraseLeavesTheClipboardAfterAMinuteUnlessSomethingElseWasCopied)
{
    useQuickSleeper = true;
    auto wizard = wizardWithNewKey();
    const QString phrase = wizard->recoveryPhrase().join(u' ');
    wizard->copyRecoveryPhrase();
    EXPECT_EQ(clipboard, phrase);
    EXPECT_TRUE(QTest::qWaitFor([this] { return clipboard.isEmpty(); }, 5000));
    ASSERT_FALSE(quickSleeper.sleeps.empty());
    EXPECT_EQ(quickSleeper.sleeps.back(), std::chrono::seconds(60));

    wizard->copyRecoveryPhrase();
    clipboard = QStringLiteral("something the user copied since");
    QTest::qWait(100);
    EXPECT_EQ(clipboard, u"something the user copied since");
}

TEST_F(EncryptionWizardTest, ThePhraseIsClearedEvenWhenTheSettingsWereClosedMeanwhile)
{
    useQuickSleeper = true;
    auto wizard = wizardWithNewKey();
    wizard->copyRecoveryPhrase();
    wizard.reset();
    EXPECT_TRUE(QTest::qWaitFor([this] { return clipboard.isEmpty(); }, 5000));
}

} // namespace
} // namespace tarnwick::test
