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

const QString checkingStatus = QStringLiteral("Checking the keyring...");
const QString keyUnavailableStatus = QStringLiteral(
    "Encryption is on, but its key is not available. Unlock the keyring or recover it with your 24 words.");

// With the flag on the header waits for the keyring instead of showing encryption off in the meantime, and then says
// what the keyring answered: files are refused while the flag is on and no key can be read.
TEST_F(EncryptionWizardTest, WithTheFlagOnItWaitsForTheKeyringAndThenSaysWhetherTheKeyIsThere)
{
    struct Case {
        const char* name;
        bool flag;
        bool key;
        bool keyringFails;
        const char* step;
        QString status;
    };
    const std::vector<Case> cases {
        { "off", false, false, false, "inactive", QStringLiteral("Data is currently stored in plain text.") },
        { "key without flag", false, true, false, "inactive",
            QStringLiteral("Data is currently stored in plain text.") },
        { "active", true, true, false, "active", QStringLiteral("Your Master Password is set.") },
        { "enabled without key", true, false, false, "keyUnavailable", keyUnavailableStatus },
        { "keyring locked", true, true, true, "keyUnavailable", keyUnavailableStatus },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keyring.setFailure(std::nullopt);
        keyring.deleteAll(keychain.serviceName());
        BackupConstants::sharedDefaults().setValue(QStringLiteral("isEncryptionEnabled"), c.flag);
        if (c.key)
            storeKey(StorageProviderIdentifier::dropbox);
        if (c.keyringFails)
            keyring.setFailure(KeychainStoreError::locked);
        heldKeyring.hold();
        EncryptionViewModel wizard(encryptionServices());
        EXPECT_EQ(wizard.currentStepName(), c.flag ? u"checkingKeyring" : u"inactive");
        EXPECT_EQ(
            wizard.statusLine(), c.flag ? checkingStatus : QStringLiteral("Data is currently stored in plain text."));
        EXPECT_EQ(wizard.isEncryptionToggleOn(), c.flag);
        heldKeyring.release();
        runTask(wizard.refreshState());
        EXPECT_EQ(wizard.currentStepName(), QString::fromUtf8(c.step));
        EXPECT_EQ(wizard.statusLine(), c.status);
        EXPECT_EQ(wizard.isEncryptionToggleOn(), c.flag);
        EncryptionViewModel::waitForKeyWorkForTesting();
    }
}

// While the keyring is asked the switch does nothing; with the key not available it turns encryption off only after
// the owner's confirmation, as when active, and never starts a new key over the one that cannot be read.
TEST_F(EncryptionWizardTest, WithTheKeyNotAvailableTheSwitchTurnsOffOnlyAfterTheOwnersConfirmation)
{
    BackupConstants::sharedDefaults().setValue(QStringLiteral("isEncryptionEnabled"), true);
    storeKey(StorageProviderIdentifier::dropbox);
    keyring.setFailure(KeychainStoreError::locked);
    heldKeyring.hold();
    EncryptionViewModel wizard(encryptionServices());
    wizard.setEncryptionToggleOn(false);
    wizard.setEncryptionToggleOn(true);
    EXPECT_EQ(wizard.currentStepName(), u"checkingKeyring");
    heldKeyring.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard.currentStepName() == u"keyUnavailable"; }, 5000));

    wizard.setEncryptionToggleOn(true);
    EXPECT_EQ(wizard.currentStepName(), u"keyUnavailable");
    authenticator.answer = false;
    wizard.setEncryptionToggleOn(false);
    EXPECT_EQ(authenticator.reasons, QStringList { QStringLiteral("disable your encryption settings") });
    EXPECT_EQ(wizard.currentStepName(), u"keyUnavailable");
    EXPECT_TRUE(encryptionFlag());

    keyring.setFailure(std::nullopt);
    authenticator.answer = true;
    wizard.setEncryptionToggleOn(false);
    EXPECT_TRUE(QTest::qWaitFor([this] { return clearedMetadata == 1; }, 5000));
    EXPECT_EQ(wizard.currentStepName(), u"inactive");
    EXPECT_FALSE(encryptionFlag());
    EXPECT_FALSE(hasKey(StorageProviderIdentifier::dropbox));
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

// The mismatch is told only once the confirmation has text; "Next" waits for two equal passwords either way.
TEST_F(EncryptionWizardTest, TheMismatchIsToldOnlyOnceTheConfirmationHasText)
{
    struct Case {
        const char* password;
        const char* confirmation;
        bool toldMismatch;
        bool canCreate;
    };
    const std::vector<Case> cases {
        { "", "", false, false },
        { "Secret", "", false, false },
        { "Secret", "Sec", true, false },
        { "", "Secret", true, false },
        { "Secret", "Secret", false, true },
    };
    auto wizard = makeWizard();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.password) + " / " + c.confirmation);
        wizard->setPassword(QString::fromUtf8(c.password));
        wizard->setConfirmPassword(QString::fromUtf8(c.confirmation));
        EXPECT_EQ(wizard->showsPasswordMismatch(), c.toldMismatch);
        EXPECT_EQ(wizard->canCreatePassword(), c.canCreate);
    }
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

// Turning the switch off while a step waits for its answer (the key derivation, the document's upload or fetch)
// leaves the wizard off: the late answer neither brings a step back nor saves a key.
TEST_F(EncryptionWizardTest, AnAnswerThatArrivesAfterTheUserLeftTheStepIsDropped)
{
    signedIn(StorageProviderIdentifier::dropbox);
    auto document = wizardWithNewKey();
    const QString words = document->recoveryPhrase().join(u' ');
    document->setHasSavedPhrase(true);
    runTask(document->finishSetup(nullptr));
    keyring.deleteAll(keychain.serviceName());
    BackupConstants::sharedDefaults().remove(QStringLiteral("isEncryptionEnabled"));
    const int clearedBefore = clearedMetadata;

    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(EncryptionViewModel&)> start;
    };
    const std::vector<Case> cases {
        { "deriving the key",
            [](EncryptionViewModel& wizard) {
                wizard.setStep(Step::createPassword);
                wizard.setPassword(QStringLiteral("correct horse"));
                wizard.setConfirmPassword(QStringLiteral("correct horse"));
                return wizard.createMasterPassword();
            } },
        { "fetching the document",
            [this, words](EncryptionViewModel& wizard) {
                wizard.setStep(Step::recoveryInput);
                wizard.setRecoveryText(words);
                dropboxStore->hold = true;
                return wizard.recoverFromPhrase(nullptr);
            } },
        { "storing the document",
            [this](EncryptionViewModel& wizard) {
                wizard.setStep(Step::createPassword);
                wizard.setPassword(QStringLiteral("correct horse"));
                wizard.setConfirmPassword(QStringLiteral("correct horse"));
                runTask(wizard.createMasterPassword());
                wizard.setHasSavedPhrase(true);
                dropboxStore->hold = true;
                return wizard.finishSetup(nullptr);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wizard = makeWizard();
        wizard->setEncryptionToggleOn(true);
        QCoro::Task<void> answering = c.start(*wizard);
        EXPECT_TRUE(wizard->isProcessing());
        wizard->setEncryptionToggleOn(false);
        dropboxStore->hold = false;
        dropboxStore->release();
        runTask(std::move(answering));
        EXPECT_EQ(wizard->currentStep(), Step::inactive);
        EXPECT_FALSE(wizard->isEncryptionToggleOn());
        EXPECT_FALSE(wizard->isProcessing());
        EXPECT_FALSE(wizard->hasPendingConfig());
        EXPECT_TRUE(wizard->recoveryPhrase().isEmpty());
        EXPECT_FALSE(hasKey(StorageProviderIdentifier::dropbox));
        EXPECT_FALSE(encryptionFlag());
        EXPECT_EQ(clearedMetadata, clearedBefore);
    }
}

// The document is in the cloud account but the keyring refused the key: the wizard says so, keeps the words and the
// new key, and the next "Enable Encryption" finishes once the keyring is unlocked.
TEST_F(EncryptionWizardTest, AKeyTheKeyringRefusesIsReportedAsSuchAndCanBeSavedAgain)
{
    signedIn(StorageProviderIdentifier::dropbox);
    auto wizard = wizardWithNewKey();
    const QStringList words = wizard->recoveryPhrase();
    wizard->setHasSavedPhrase(true);
    keyring.setFailure(KeychainStoreError::locked);
    runTask(wizard->finishSetup(nullptr));
    EXPECT_EQ(wizard->errorMessage(),
        QStringLiteral("The key could not be saved to the keyring: The keyring item could not be saved: The keyring is "
                       "not available (simulated). Encryption is not on yet: unlock the keyring, then press Enable "
                       "Encryption again."));
    EXPECT_EQ(wizard->currentStep(), Step::backupPhrase);
    EXPECT_FALSE(wizard->isProcessing());
    EXPECT_TRUE(wizard->hasPendingConfig());
    EXPECT_TRUE(wizard->hasSavedPhrase());
    EXPECT_EQ(wizard->recoveryPhrase(), words);
    EXPECT_FALSE(encryptionFlag());
    EXPECT_EQ(clearedMetadata, 0);

    keyring.setFailure(std::nullopt);
    runTask(wizard->finishSetup(nullptr));
    EXPECT_EQ(wizard->currentStep(), Step::active);
    EXPECT_FALSE(wizard->errorMessage().has_value());
    EXPECT_TRUE(hasKey(StorageProviderIdentifier::dropbox));
    EXPECT_TRUE(encryptionFlag());
    EXPECT_EQ(clearedMetadata, 1);
}

// A pasted phrase may be split by any kind of space or line break, not only the ones typed on a keyboard.
TEST_F(EncryptionWizardTest, APhraseSplitByAnyUnicodeSpaceOrLineBreakRecoversTheKey)
{
    signedIn(StorageProviderIdentifier::dropbox);
    auto first = wizardWithNewKey();
    const QStringList words = first->recoveryPhrase();
    first->setHasSavedPhrase(true);
    runTask(first->finishSetup(nullptr));
    for (const char16_t separator : { u'\u00A0', u'\u2007', u'\u202F', u'\u3000', u'\u1680', u'\u2028', u'\u2029',
             u'\u0085', u'\u000B', u'\u000C' }) {
        SCOPED_TRACE(QString::number(int(separator), 16).toStdString());
        keyring.deleteAll(keychain.serviceName());
        BackupConstants::sharedDefaults().remove(QStringLiteral("isEncryptionEnabled"));
        auto wizard = makeWizard();
        wizard->setStep(Step::recoveryInput);
        const QString gap { QChar(separator) };
        wizard->setRecoveryText(gap + words.join(gap) + gap);
        runTask(wizard->recoverFromPhrase(nullptr));
        EXPECT_EQ(wizard->currentStep(), Step::active) << wizard->errorMessageText().toStdString();
        EXPECT_TRUE(hasKey(StorageProviderIdentifier::dropbox));
    }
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
