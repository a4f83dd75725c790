#include "app/encryption/cipher_error.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_error.h"
#include "app/encryption/keychain_service.h"
#include "app/encryption/lifecycle_error.h"
#include "app/encryption/recovery_phrase.h"
#include "app/services/backup_constants.h"
#include "app/services/preferences/app_group_settings.h"

#include "core/platform/shared_defaults.h"

#include "tests/app/encryption/encryption_test_fixture.h"

#include <gtest/gtest.h>

#include <variant>

using namespace tarnwick;

namespace {

const QString serviceName = QStringLiteral("com.quorvane.Tarnwick.encryption");
const QString driveAccount = QStringLiteral("master_key.google_drive");
const QString dropboxAccount = QStringLiteral("master_key.dropbox");
const QString boxAccount = QStringLiteral("master_key.box");
const QString legacyAccount = QStringLiteral("master_key");
const QString restoredLine
    = QStringLiteral("[INFO] [KeyLifecycleManager] Restored isEncryptionEnabled from existing keychain master key");

// A document made the way enabling makes one, at a round count cheap enough for tests.
struct RecoverableKey {
    EncryptionConfig config;
    QStringList words;
    QByteArray masterKey;
};

RecoverableKey makeRecoverableKey(qint64 rounds = KeyLifecycleManager::minimumRecoveryRounds)
{
    const CryptoService crypto;
    RecoverableKey result;
    result.masterKey = crypto.randomBytes(32);
    result.words = generateRecoveryPhrase();
    const QByteArray salt = crypto.randomBytes(32);
    const SymmetricKey recoveryKey = crypto.deriveKey(result.words.join(u' '), salt, rounds, 32);
    result.config.salt = QString::fromLatin1(salt.toBase64());
    result.config.kdfParams = KDFParams { QStringLiteral("PBKDF2-SHA512"), rounds, 256 };
    result.config.encryptedMasterKey = QStringLiteral("not read by a recovery");
    result.config.recoveryMasterKey = QString::fromLatin1(crypto.seal(result.masterKey, recoveryKey).toBase64());
    result.config.checkHash = QString::fromLatin1(CryptoService::sha256(result.masterKey).toBase64());
    return result;
}

using Outcome = std::variant<std::monostate, LifecycleError::Case, CipherError::Case, KeychainError::Case>;

Outcome outcomeOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const LifecycleError& error) {
        return error.errorCase();
    } catch (const CipherError& error) {
        return error.errorCase();
    } catch (const KeychainError& error) {
        return error.errorCase();
    }
    return std::monostate();
}

class KeyLifecycleManagerTest : public test::EncryptionTest {
protected:
    std::optional<QByteArray> stored(const QString& account) { return keychainStore.load(serviceName, account); }
    void store(const QString& account, const QByteArray& value) { keychainStore.save(serviceName, account, value); }
    bool flag() const { return BackupConstants::sharedDefaults().boolValue(QStringLiteral("isEncryptionEnabled")); }
    bool flagPresent() const
    {
        return BackupConstants::sharedDefaults().contains(QStringLiteral("isEncryptionEnabled"));
    }
    void setFlag(bool on) { BackupConstants::sharedDefaults().setValue(QStringLiteral("isEncryptionEnabled"), on); }

    KeychainService keychain { serviceName };
    KeyLifecycleManager manager { keychain };
};

} // namespace

TEST_F(KeyLifecycleManagerTest, EnablingMakesAKeyThatTheDocumentAndTheWordsRecoverElsewhere)
{
    const KeyLifecycleManager::PendingEncryption enabled = manager.enableEncryption(QStringLiteral("hunter2"));
    EXPECT_EQ(enabled.provider, StorageProviderIdentifier::googleDrive);
    ASSERT_EQ(enabled.masterKey.size(), 32);
    const QByteArray masterKey = enabled.masterKey.bytes();

    const EncryptionConfig& config = enabled.config;
    EXPECT_EQ(config.version, 1);
    EXPECT_EQ(config.kdfParams, (KDFParams { QStringLiteral("PBKDF2-SHA512"), 350000, 256 }));
    EXPECT_EQ(config.salt.size(), 44);
    EXPECT_TRUE(config.salt.endsWith(u'=') && !config.salt.endsWith(u"=="));
    EXPECT_EQ(config.encryptedMasterKey.size(), 80);
    EXPECT_EQ(config.recoveryMasterKey.size(), 80);
    EXPECT_FALSE(config.recoveryMasterKey.contains(u'='));
    EXPECT_EQ(config.checkHash.size(), 44);
    ASSERT_EQ(enabled.recoveryPhrase.size(), 24);
    for (const QString& word : enabled.recoveryPhrase)
        EXPECT_TRUE(recoveryWordList().contains(word));

    // The password copy opens with the password key.
    const CryptoService crypto;
    const QByteArray salt = QByteArray::fromBase64(config.salt.toLatin1());
    const SymmetricKey passwordKey = crypto.deriveKey(QStringLiteral("hunter2"), salt, 350000, 32);
    EXPECT_EQ(crypto.open(QByteArray::fromBase64(config.encryptedMasterKey.toLatin1()), passwordKey), masterKey);

    // Another machine: empty keychain, flag off.
    InMemoryKeychainStore otherMachine;
    KeychainStore::setSharedForTesting(&otherMachine);
    manager.recoverMasterKey(enabled.recoveryPhrase, config);
    EXPECT_EQ(otherMachine.load(serviceName, driveAccount), masterKey);
    EXPECT_TRUE(flag());
    KeychainStore::setSharedForTesting(&keychainStore);

    // Enabling again makes a new key, and the new document shares nothing with the old one.
    const KeyLifecycleManager::PendingEncryption again = manager.enableEncryption(QStringLiteral("hunter2"));
    EXPECT_NE(again.masterKey.bytes(), masterKey);
    EXPECT_NE(again.config.salt, config.salt);
    EXPECT_NE(again.config.encryptedMasterKey, config.encryptedMasterKey);
    EXPECT_NE(again.config.recoveryMasterKey, config.recoveryMasterKey);
    EXPECT_NE(again.config.checkHash, config.checkHash);
}

TEST_F(KeyLifecycleManagerTest, EnablingKeepsTheKeyInMemoryUntilItIsActivated)
{
    const KeyLifecycleManager::PendingEncryption pending = manager.enableEncryption(QStringLiteral("pw"));
    EXPECT_EQ(keychainStore.itemCount(), 0);
    EXPECT_FALSE(flagPresent());
    EXPECT_EQ(manager.encryptionState(), EncryptionState::off);

    // The key goes to the provider it was made for, even when another one has become active meanwhile.
    setActiveProvider(StorageProviderIdentifier::dropbox);
    manager.activateEncryption(pending);
    EXPECT_EQ(stored(driveAccount), pending.masterKey.bytes());
    EXPECT_EQ(stored(dropboxAccount), std::nullopt);
    EXPECT_TRUE(flag());
    setActiveProvider(StorageProviderIdentifier::googleDrive);
    EXPECT_EQ(manager.loadMasterKey(), pending.masterKey.bytes());
}

TEST_F(KeyLifecycleManagerTest, ActivatingWithALockedKeyringStoresNothingAndLeavesTheFlag)
{
    const KeyLifecycleManager::PendingEncryption pending = manager.enableEncryption(QStringLiteral("pw"));
    keychainStore.setFailure(KeychainStoreError::locked);
    EXPECT_EQ(outcomeOf([&] { manager.activateEncryption(pending); }), Outcome(KeychainError::Case::saveFailed));
    keychainStore.setFailure(std::nullopt);
    EXPECT_FALSE(flagPresent());
    EXPECT_EQ(keychainStore.itemCount(), 0);
}

TEST_F(KeyLifecycleManagerTest, RecoveryRestoresOnlyWithTheRightPhraseAndASoundDocument)
{
    const RecoverableKey good = makeRecoverableKey();
    const RecoverableKey other = makeRecoverableKey();
    QStringList oneWordChanged = good.words;
    oneWordChanged[5] = oneWordChanged[5] == u"zebra" ? QStringLiteral("apple") : QStringLiteral("zebra");

    struct Case {
        const char* name;
        QStringList words;
        std::function<void(EncryptionConfig&)> damage;
        Outcome outcome;
    };
    const std::vector<Case> cases {
        { "one word changed", oneWordChanged, {}, CipherError::Case::authenticationFailure },
        { "check hash of another key", good.words, [&](EncryptionConfig& c) { c.checkHash = other.config.checkHash; },
            LifecycleError::Case::incorrectRecoveryPhrase },
        { "salt split over two lines", good.words, [](EncryptionConfig& c) { c.salt.insert(20, u'\n'); },
            LifecycleError::Case::invalidConfigFormat },
        { "salt not Base64", good.words, [](EncryptionConfig& c) { c.salt = QStringLiteral("not base64!"); },
            LifecycleError::Case::invalidConfigFormat },
        { "check hash without its padding", good.words, [](EncryptionConfig& c) { c.checkHash.chop(1); },
            LifecycleError::Case::invalidConfigFormat },
        { "recovery copy shorter than a sealed box", good.words,
            [](EncryptionConfig& c) { c.recoveryMasterKey = QStringLiteral("AAAA"); },
            CipherError::Case::incorrectParameterSize },
        { "rounds below the floor", good.words, [](EncryptionConfig& c) { c.kdfParams.rounds = 9999; },
            LifecycleError::Case::invalidConfigFormat },
        { "rounds above the ceiling", good.words, [](EncryptionConfig& c) { c.kdfParams.rounds = 10'000'001; },
            LifecycleError::Case::invalidConfigFormat },
        { "rounds past 32 bits", good.words, [](EncryptionConfig& c) { c.kdfParams.rounds = 5'000'000'000; },
            LifecycleError::Case::invalidConfigFormat },
        { "negative rounds", good.words, [](EncryptionConfig& c) { c.kdfParams.rounds = -1; },
            LifecycleError::Case::invalidConfigFormat },
    };
    store(dropboxAccount, "unrelated");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncryptionConfig config = good.config;
        if (c.damage)
            c.damage(config);
        EXPECT_EQ(outcomeOf([&] { manager.recoverMasterKey(c.words, config); }), c.outcome);
        EXPECT_EQ(keychainStore.itemCount(), 1) << "the keychain is untouched";
        EXPECT_EQ(stored(dropboxAccount), QByteArray("unrelated"));
        EXPECT_FALSE(flagPresent());
    }

    manager.recoverMasterKey(good.words, good.config);
    EXPECT_EQ(stored(driveAccount), good.masterKey);
    EXPECT_TRUE(flag());
}

TEST_F(KeyLifecycleManagerTest, RecoveryDerivesWithTheDocumentsOwnRoundCount)
{
    const RecoverableKey key = makeRecoverableKey(12345);
    manager.recoverMasterKey(key.words, key.config);
    EXPECT_EQ(stored(driveAccount), key.masterKey);
}

TEST_F(KeyLifecycleManagerTest, RecoveryWithALockedKeyringLeavesTheFlag)
{
    const RecoverableKey key = makeRecoverableKey();
    keychainStore.setFailure(KeychainStoreError::locked);
    EXPECT_EQ(
        outcomeOf([&] { manager.recoverMasterKey(key.words, key.config); }), Outcome(KeychainError::Case::saveFailed));
    EXPECT_FALSE(flagPresent());
}

TEST_F(KeyLifecycleManagerTest, LegacyKeyMovesToTheActiveAccountOnFirstUse)
{
    store(legacyAccount, QByteArray(32, 'L'));
    setFlag(true);
    EXPECT_TRUE(manager.isEncryptionActive());
    EXPECT_EQ(stored(driveAccount), QByteArray(32, 'L'));
    EXPECT_EQ(stored(legacyAccount), std::nullopt);

    // An existing key of the active account wins over a legacy one.
    store(legacyAccount, QByteArray(32, 'X'));
    EXPECT_EQ(manager.loadMasterKey(), QByteArray(32, 'L'));
    EXPECT_EQ(stored(legacyAccount), QByteArray(32, 'X'));
}

TEST_F(KeyLifecycleManagerTest, StartRestoresTheFlagFromAnExistingKeyOnce)
{
    store(driveAccount, QByteArray(32, 'K'));
    const test::LogCapture log;
    manager.restoreEncryptionFlagIfNeeded();
    EXPECT_TRUE(flag());
    manager.restoreEncryptionFlagIfNeeded();
    EXPECT_EQ(log.count(restoredLine), 1);
}

TEST_F(KeyLifecycleManagerTest, PreferenceMigrationAtStartRestoresTheFlagThroughTheSharedManager)
{
    store(driveAccount, QByteArray(32, 'K'));
    KeyLifecycleManager::installFlagRestorer();
    AppGroupSettings::setRealHomeForTesting(env.home());
    AppGroupSettings::migrateIfNeeded();
    AppGroupSettings::setRealHomeForTesting(std::nullopt);
    AppGroupSettings::setEncryptionFlagRestorer({});
    EXPECT_TRUE(flag());
}

TEST_F(KeyLifecycleManagerTest, StartLeavesTheFlagAloneWithoutAKeyOrUnderPreviews)
{
    manager.restoreEncryptionFlagIfNeeded();
    EXPECT_FALSE(flagPresent());

    store(driveAccount, QByteArray(32, 'K'));
    env.set("ENABLE_PREVIEWS", "1");
    manager.restoreEncryptionFlagIfNeeded();
    EXPECT_FALSE(flagPresent());
    EXPECT_FALSE(manager.isEncryptionActive());
}

TEST_F(KeyLifecycleManagerTest, EachProviderHasItsOwnKeyAndTheFlagFollowsTheActiveOne)
{
    store(driveAccount, QByteArray(32, 'G'));
    store(dropboxAccount, QByteArray(32, 'D'));
    store(boxAccount, QByteArray(32, 'B'));
    setFlag(true);

    setActiveProvider(StorageProviderIdentifier::dropbox);
    EXPECT_EQ(manager.loadMasterKey(), QByteArray(32, 'D'));

    setActiveProvider(StorageProviderIdentifier::googleDrive);
    manager.clearMasterKey(StorageProviderIdentifier::dropbox);
    EXPECT_EQ(stored(dropboxAccount), std::nullopt);
    EXPECT_TRUE(flag()) << "clearing another provider's key keeps the flag";
    manager.clearMasterKey(StorageProviderIdentifier::googleDrive);
    EXPECT_FALSE(flagPresent());

    store(driveAccount, QByteArray(32, 'G'));
    store(legacyAccount, QByteArray(32, 'L'));
    setFlag(true);
    manager.resetAllKeys();
    EXPECT_EQ(stored(driveAccount), std::nullopt);
    EXPECT_EQ(stored(legacyAccount), std::nullopt);
    EXPECT_EQ(stored(boxAccount), QByteArray(32, 'B')) << "other providers' keys stay";
    EXPECT_FALSE(flagPresent());
}

TEST_F(KeyLifecycleManagerTest, StateTellsOffMissingKeyActiveAndUnreadableKeyApart)
{
    EXPECT_EQ(manager.encryptionState(), EncryptionState::off);

    store(driveAccount, QByteArray(32, 'G'));
    setFlag(true);
    EXPECT_EQ(manager.encryptionState(), EncryptionState::active);

    setActiveProvider(StorageProviderIdentifier::box);
    EXPECT_TRUE(manager.isEncryptionEnabled());
    EXPECT_FALSE(manager.isEncryptionActive());
    EXPECT_EQ(manager.encryptionState(), EncryptionState::enabledWithoutKey);
    EXPECT_EQ(outcomeOf([&] { manager.loadMasterKey(); }), Outcome(KeychainError::Case::notFound));

    setActiveProvider(StorageProviderIdentifier::googleDrive);
    keychainStore.setFailure(KeychainStoreError::locked);
    const test::LogCapture log;
    EXPECT_FALSE(manager.isEncryptionActive());
    EXPECT_EQ(manager.encryptionState(), EncryptionState::keyUnavailable);
    const QStringList lines = log.newLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).startsWith(
        u"[ERROR] [KeyLifecycleManager] Encryption is enabled but the master key cannot be read: "));

    setFlag(false);
    EXPECT_EQ(manager.encryptionState(), EncryptionState::off) << "an unreadable keyring matters only when enabled";
}

TEST_F(KeyLifecycleManagerTest, PreviewsWithEncryptionOnRefuseUploadsRatherThanSendPlaintext)
{
    store(driveAccount, QByteArray(32, 'G'));
    struct Case {
        const char* previews;
        bool flagOn;
        EncryptionState expected;
    };
    const std::vector<Case> cases {
        { "1", true, EncryptionState::keyUnavailable }, { "1", false, EncryptionState::off },
        { "0", true, EncryptionState::active }, // not a preview
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ENABLE_PREVIEWS=") + c.previews + (c.flagOn ? ", flag on" : ", flag off"));
        env.set("ENABLE_PREVIEWS", c.previews);
        setFlag(c.flagOn);
        EXPECT_EQ(manager.encryptionState(), c.expected);
        EXPECT_EQ(manager.isEncryptionActive(), c.expected == EncryptionState::active);
    }
}

TEST_F(KeyLifecycleManagerTest, DeletingTheActiveKeyStopsAtItsError)
{
    store(driveAccount, QByteArray(32, 'G'));
    store(legacyAccount, QByteArray(32, 'L'));
    setFlag(true);

    keychainStore.setFailure(KeychainStoreError::failed);
    EXPECT_EQ(outcomeOf([&] { manager.deleteMasterKey(); }), Outcome(KeychainError::Case::deleteFailed));
    keychainStore.setFailure(std::nullopt);
    EXPECT_EQ(stored(legacyAccount), QByteArray(32, 'L'));
    EXPECT_TRUE(flag());

    manager.deleteMasterKey();
    EXPECT_EQ(keychainStore.itemCount(), 0);
    EXPECT_FALSE(flagPresent());
}
