#include "app/encryption/key_lifecycle_manager.h"

#include "app/encryption/active_storage_provider.h"
#include "app/encryption/keychain_error.h"
#include "app/encryption/keychain_service.h"
#include "app/encryption/lifecycle_error.h"
#include "app/encryption/recovery_phrase.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/preferences/app_group_settings.h"
#include "app/services/run_environment.h"

#include "core/platform/shared_defaults.h"

#include <openssl/crypto.h>

#include <optional>

namespace tarnwick {

namespace {

// Standard Base64 exactly: the alphabet with "+" and "/", "=" padding to a multiple of four, nothing else (no
// spaces, no line breaks).
std::optional<QByteArray> strictBase64(const QString& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'/';
        if (c == u'=') {
            ++padding;
        } else if (!inAlphabet || padding > 0) {
            return std::nullopt;
        }
    }
    if (padding > 2)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

SharedDefaults& preferences()
{
    return BackupConstants::sharedDefaults();
}

} // namespace

KeyLifecycleManager::KeyLifecycleManager()
    : KeyLifecycleManager(KeychainService::shared())
{
}

KeyLifecycleManager::KeyLifecycleManager(KeychainService& keychain)
    : m_keychain(keychain)
{
}

KeyLifecycleManager& KeyLifecycleManager::shared()
{
    static KeyLifecycleManager* instance = new KeyLifecycleManager();
    return *instance;
}

void KeyLifecycleManager::installFlagRestorer()
{
    AppGroupSettings::setEncryptionFlagRestorer([] { shared().restoreEncryptionFlagIfNeeded(); });
}

QString KeyLifecycleManager::masterKeyAccount(StorageProviderIdentifier provider)
{
    return QStringLiteral("master_key.") + provider.rawValue();
}

QString KeyLifecycleManager::keyUnavailableMessage()
{
    return QStringLiteral("Encryption is on, but the master key could not be read from the keyring (it may be "
                          "locked). The file was not uploaded, so that it does not leave this computer unencrypted.");
}

void KeyLifecycleManager::setFlag()
{
    preferences().setValue(encryptionEnabledKey, true);
}

void KeyLifecycleManager::removeFlag()
{
    preferences().remove(encryptionEnabledKey);
}

bool KeyLifecycleManager::isEncryptionEnabled() const
{
    return preferences().boolValue(encryptionEnabledKey);
}

void KeyLifecycleManager::migrateLegacyMasterKey()
{
    if (!m_legacyKeySettled.load())
        moveLegacyMasterKey();
}

void KeyLifecycleManager::settleLegacyMasterKey()
{
    if (isRunningForPreviews())
        return;
    m_legacyKeySettled.store(moveLegacyMasterKey());
}

bool KeyLifecycleManager::moveLegacyMasterKey()
{
    const QString activeAccount = masterKeyAccount(ActiveStorageProvider::identifier());
    bool answered = true;
    try {
        QByteArray existing = m_keychain.load(activeAccount);
        wipeBytes(existing);
        return true;
    } catch (const KeychainError& error) {
        answered = error.errorCase() == KeychainError::Case::notFound;
    }
    QByteArray legacy;
    const ScopedWipe wipeLegacy(legacy);
    try {
        legacy = m_keychain.load(legacyMasterKeyAccount);
        m_keychain.save(legacy, activeAccount);
    } catch (const KeychainError& error) {
        return answered && error.errorCase() == KeychainError::Case::notFound;
    }
    try {
        m_keychain.deleteItem(legacyMasterKeyAccount);
    } catch (const KeychainError&) {
    }
    return true;
}

void KeyLifecycleManager::restoreEncryptionFlagIfNeeded()
{
    if (isEncryptionEnabled() || isRunningForPreviews())
        return;
    migrateLegacyMasterKey();
    try {
        QByteArray key = m_keychain.load(masterKeyAccount(ActiveStorageProvider::identifier()));
        wipeBytes(key);
    } catch (const KeychainError&) {
        return;
    }
    setFlag();
    AppLogger::log(
        QStringLiteral("[KeyLifecycleManager] Restored isEncryptionEnabled from existing keychain master key"),
        LogLevel::Info);
}

KeyLifecycleManager::PendingEncryption KeyLifecycleManager::enableEncryption(const QString& password)
{
    const StorageProviderIdentifier provider = ActiveStorageProvider::identifier();
    const SymmetricKey masterKey = SymmetricKey::generate();
    const QByteArray salt = m_crypto.randomBytes(saltSizeBytes);

    const SymmetricKey passwordKey = m_crypto.deriveKey(password, salt, kdfRounds, keySizeBits / 8);
    QByteArray masterKeyBytes = masterKey.bytes();
    const ScopedWipe wipeMasterKey(masterKeyBytes);
    const QByteArray passwordCopy = m_crypto.seal(masterKeyBytes, passwordKey);

    const QStringList words = generateRecoveryPhrase();
    const SymmetricKey recoveryKey = m_crypto.deriveKey(words.join(u' '), salt, kdfRounds, keySizeBits / 8);
    const QByteArray recoveryCopy = m_crypto.seal(masterKeyBytes, recoveryKey);

    EncryptionConfig config;
    config.version = 1;
    config.salt = QString::fromLatin1(salt.toBase64());
    config.kdfParams = KDFParams { QString(kdfAlgorithm), kdfRounds, keySizeBits };
    config.encryptedMasterKey = QString::fromLatin1(passwordCopy.toBase64());
    config.recoveryMasterKey = QString::fromLatin1(recoveryCopy.toBase64());
    config.checkHash = QString::fromLatin1(CryptoService::sha256(masterKeyBytes).toBase64());
    return PendingEncryption { provider, config, words, masterKey };
}

void KeyLifecycleManager::activateEncryption(const PendingEncryption& pending)
{
    QByteArray masterKeyBytes = pending.masterKey.bytes();
    const ScopedWipe wipeMasterKey(masterKeyBytes);
    m_keychain.save(masterKeyBytes, masterKeyAccount(pending.provider));
    setFlag();
}

void KeyLifecycleManager::recoverMasterKey(const QStringList& phrase, const EncryptionConfig& config)
{
    const QString phraseText = phrase.join(u' ');
    const std::optional<QByteArray> salt = strictBase64(config.salt);
    const std::optional<QByteArray> recoveryCopy = strictBase64(config.recoveryMasterKey);
    const std::optional<QByteArray> checkHash = strictBase64(config.checkHash);
    if (!salt || !recoveryCopy || !checkHash)
        throw LifecycleError(LifecycleError::Case::invalidConfigFormat);
    const qint64 rounds = config.kdfParams.rounds;
    if (rounds < minimumRecoveryRounds || rounds > maximumRecoveryRounds)
        throw LifecycleError(LifecycleError::Case::invalidConfigFormat,
            QStringLiteral("Its key-derivation round count %1 is outside %2 to %3.")
                .arg(rounds)
                .arg(minimumRecoveryRounds)
                .arg(maximumRecoveryRounds));

    const SymmetricKey recoveryKey = m_crypto.deriveKey(phraseText, *salt, rounds, keySizeBits / 8);
    QByteArray masterKeyBytes = m_crypto.open(*recoveryCopy, recoveryKey);
    const ScopedWipe wipeMasterKey(masterKeyBytes);

    const QByteArray digest = CryptoService::sha256(masterKeyBytes);
    if (digest.size() != checkHash->size()
        || CRYPTO_memcmp(digest.constData(), checkHash->constData(), static_cast<size_t>(digest.size())) != 0)
        throw LifecycleError(LifecycleError::Case::incorrectRecoveryPhrase);
    m_keychain.save(masterKeyBytes, masterKeyAccount(ActiveStorageProvider::identifier()));
    setFlag();
}

EncryptionState KeyLifecycleManager::encryptionState()
{
    if (!isEncryptionEnabled())
        return EncryptionState::off;
    // Previews never touch the keyring; with encryption on, that must refuse uploads, never send files in the clear.
    if (isRunningForPreviews())
        return EncryptionState::keyUnavailable;
    migrateLegacyMasterKey();
    try {
        QByteArray key = m_keychain.load(masterKeyAccount(ActiveStorageProvider::identifier()));
        wipeBytes(key);
        return EncryptionState::active;
    } catch (const KeychainError& error) {
        if (error.errorCase() == KeychainError::Case::notFound)
            return EncryptionState::enabledWithoutKey;
        AppLogger::log(QStringLiteral("[KeyLifecycleManager] Encryption is enabled but the master key cannot be read: ")
                + error.description(),
            LogLevel::Error);
        return EncryptionState::keyUnavailable;
    }
}

bool KeyLifecycleManager::isEncryptionActive()
{
    return encryptionState() == EncryptionState::active;
}

QByteArray KeyLifecycleManager::loadMasterKey()
{
    migrateLegacyMasterKey();
    return m_keychain.load(masterKeyAccount(ActiveStorageProvider::identifier()));
}

void KeyLifecycleManager::resetAllKeys()
{
    try {
        m_keychain.deleteItem(masterKeyAccount(ActiveStorageProvider::identifier()));
    } catch (const KeychainError&) {
    }
    try {
        m_keychain.deleteItem(legacyMasterKeyAccount);
    } catch (const KeychainError&) {
    }
    removeFlag();
}

void KeyLifecycleManager::clearMasterKey(StorageProviderIdentifier provider)
{
    try {
        m_keychain.deleteItem(masterKeyAccount(provider));
    } catch (const KeychainError&) {
    }
    if (provider == ActiveStorageProvider::identifier())
        removeFlag();
}

void KeyLifecycleManager::deleteMasterKey()
{
    m_keychain.deleteItem(masterKeyAccount(ActiveStorageProvider::identifier()));
    try {
        m_keychain.deleteItem(legacyMasterKeyAccount);
    } catch (const KeychainError&) {
    }
    removeFlag();
}

} // namespace tarnwick
