#pragma once

#include "app/encryption/crypto_service.h"
#include "app/encryption/encryption_config.h"
#include "app/encryption/symmetric_key.h"

#include "core/storage/storage_provider_identifier.h"

#include <QLatin1String>
#include <QStringList>

#include <atomic>

namespace tarnwick {

class KeychainService;

// What the upload paths must do with the next file.
enum class EncryptionState {
    off, // the flag is off: upload as it is
    enabledWithoutKey, // the flag is on but the active provider has no master key: upload as it is
    active, // encrypt before uploading
    keyUnavailable, // the flag is on but the keyring could not be read (locked, no keyring, previews): do not upload
};

// The master key of end-to-end encryption: one per storage provider in the keychain, wrapped into the encryption
// configuration document, restored from the recovery phrase, and the shared flag "isEncryptionEnabled".
//
// Synchronous, lock-free, callable from any thread; every operation asks for the active provider anew.
class KeyLifecycleManager final {
public:
    // A new master key with its configuration document and recovery words, held in memory until the document is
    // stored in the cloud account.
    struct PendingEncryption {
        StorageProviderIdentifier provider; // whose account the key belongs to: the provider active when it was made
        EncryptionConfig config;
        QStringList recoveryPhrase; // 24 words
        SymmetricKey masterKey;
    };

    static constexpr QLatin1String kdfAlgorithm { "PBKDF2-SHA512" };
    static constexpr qint64 kdfRounds = 350000;
    static constexpr qint64 keySizeBits = 256;
    static constexpr qint64 saltSizeBytes = 32;
    static constexpr QLatin1String encryptionEnabledKey { "isEncryptionEnabled" };
    static constexpr QLatin1String legacyMasterKeyAccount { "master_key" };
    // A recovery refuses documents whose round count lies outside these bounds: the document comes from the cloud
    // account, and a huge count would hang the derivation while a tiny one would make it trivially weak.
    static constexpr qint64 minimumRecoveryRounds = 10'000;
    static constexpr qint64 maximumRecoveryRounds = 10'000'000;

    // The failure text of a file that was not uploaded because of EncryptionState::keyUnavailable.
    static QString keyUnavailableMessage();

    // Uses KeychainService::shared().
    KeyLifecycleManager();
    explicit KeyLifecycleManager(KeychainService& keychain);

    static KeyLifecycleManager& shared();

    // Makes the start-up preference migration restore the flag through the shared manager; the composition root
    // calls it once before the migration runs.
    static void installFlagRestorer();

    // "master_key." followed by the provider's raw value.
    static QString masterKeyAccount(StorageProviderIdentifier provider);

    // At application start: sets the flag again when the active provider's key is in the keychain.
    void restoreEncryptionFlagIfNeeded();

    // A new master key for the active provider, its configuration document and its recovery words, all in memory:
    // nothing is saved and the flag is not touched, so that no file is sealed with a key whose document may never
    // reach the cloud account. Throws CryptoError or CipherError.
    PendingEncryption enableEncryption(const QString& password);

    // Saves the pending key for its provider and sets the flag; called once its document is stored in the cloud
    // account. Throws KeychainError, and then the flag is left as it was.
    void activateEncryption(const PendingEncryption& pending);

    // Restores the master key from the recovery words and the document, saves it for the active provider and sets
    // the flag. Throws LifecycleError (invalidConfigFormat, incorrectRecoveryPhrase), CryptoError::kdfFailed,
    // CipherError (authenticationFailure for a wrong phrase) or KeychainError; nothing is stored on failure.
    void recoverMasterKey(const QStringList& phrase, const EncryptionConfig& config);

    // The flag alone.
    bool isEncryptionEnabled() const;

    // True when the flag is on and the active provider's key is in the keychain. A keyring that cannot be read
    // answers false here: upload paths ask encryptionState() instead, which keeps that case apart.
    bool isEncryptionActive();

    // The flag and the key together. A keyring failure while the flag is on is logged at "ERROR" and answers
    // keyUnavailable, so that a file is never uploaded in the clear because the keyring was locked. Previews never
    // read the keyring: with the flag on they answer keyUnavailable too.
    EncryptionState encryptionState();

    // The active provider's master key (32 bytes); the caller wipes it after use. Throws KeychainError (notFound
    // when there is none).
    QByteArray loadMasterKey();

    // Deletes the active provider's key and the legacy key and removes the flag; errors are ignored.
    void resetAllKeys();
    // Deletes one provider's key (errors ignored); removes the flag when that provider is the active one.
    void clearMasterKey(StorageProviderIdentifier provider);
    // Deletes the active provider's key (its error is thrown, and then nothing else happens), then the legacy key,
    // and removes the flag.
    void deleteMasterKey();

    // Moves a key of the legacy account "master_key" to the active provider's account when that has none. Every
    // key lookup runs it first, until settleLegacyMasterKey() succeeded.
    void migrateLegacyMasterKey();

    // At start-up: runs the migration once, so that the later lookups (once per backup run, once per encrypted file)
    // skip its keyring round trips. A keyring that could not be read leaves the migration to those lookups.
    void settleLegacyMasterKey();

private:
    void setFlag();
    void removeFlag();
    // True when the keyring answered every question the migration asked.
    bool moveLegacyMasterKey();

    CryptoService m_crypto;
    KeychainService& m_keychain;
    std::atomic<bool> m_legacyKeySettled { false };
};

} // namespace tarnwick
