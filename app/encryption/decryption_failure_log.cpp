#include "app/encryption/decryption_failure_log.h"

#include "app/encryption/cipher_error.h"
#include "app/services/app_logger.h"

namespace tarnwick {

namespace {

void logFailure(const QString& message)
{
    AppLogger::log(QStringLiteral("[TempFileDecryptor] ") + message, LogLevel::Error);
}

} // namespace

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
