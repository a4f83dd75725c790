#include "app/encryption/decryption_failure_log.h"

#include "app/encryption/cipher_error.h"
#include "app/encryption/crypto_error.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/services/app_logger.h"

namespace tarnwick {

namespace {

void logFailure(const QString& message)
{
    AppLogger::log(QStringLiteral("[TempFileDecryptor] ") + message, LogLevel::Error);
}

} // namespace

SymmetricKey DecryptionFailureLog::masterKey(KeyLifecycleManager& keys)
{
    QByteArray keyBytes;
    const ScopedWipe wipeKeyBytes(keyBytes);
    try {
        keyBytes = keys.loadMasterKey();
    } catch (...) {
        missingKey();
        throw CryptoError(CryptoError::Case::decryptionFailed);
    }
    return SymmetricKey(keyBytes);
}

void DecryptionFailureLog::missingKey()
{
    logFailure(QStringLiteral("Decryption failed: Master Key missing from Keychain."));
}

void DecryptionFailureLog::failed(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CipherError& error) {
        if (error.errorCase() == CipherError::Case::authenticationFailure)
            logFailure(QStringLiteral("Decryption failed: Key mismatch (AuthenticationFailure). The file was likely "
                                      "encrypted with a previous key that has been overwritten."));
        else
            logFailure(QStringLiteral("Decryption failed with error: ") + error.description());
    } catch (...) {
        logFailure(QStringLiteral("Decryption failed with error: ") + describeCurrentException());
    }
}

} // namespace tarnwick
