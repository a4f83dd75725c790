#include "app/encryption/crypto_error.h"

namespace tarnwick {

namespace {

QString describe(CryptoError::Case errorCase)
{
    switch (errorCase) {
    case CryptoError::Case::encryptionFailed:
        return QStringLiteral("Encryption failed.");
    case CryptoError::Case::decryptionFailed:
        return QStringLiteral("Decryption failed: no master key is available.");
    case CryptoError::Case::kdfFailed:
        return QStringLiteral("Key derivation failed.");
    }
    Q_UNREACHABLE();
}

} // namespace

CryptoError::CryptoError(Case errorCase)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase), describe(errorCase))
{
}

} // namespace tarnwick
