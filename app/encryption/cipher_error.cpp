#include "app/encryption/cipher_error.h"

namespace tarnwick {

namespace {

QString describe(CipherError::Case errorCase)
{
    switch (errorCase) {
    case CipherError::Case::incorrectKeySize:
        return QStringLiteral("The key does not have the size AES-256 needs.");
    case CipherError::Case::incorrectParameterSize:
        return QStringLiteral("The encrypted data is too short or malformed.");
    case CipherError::Case::authenticationFailure:
        return QStringLiteral("The encrypted data could not be authenticated.");
    case CipherError::Case::messageTooLong:
        return QStringLiteral("The data is too large for one AES-GCM message.");
    case CipherError::Case::underlyingFailure:
        return QStringLiteral("The cryptographic library reported a failure.");
    }
    Q_UNREACHABLE();
}

} // namespace

CipherError::CipherError(Case errorCase, const QString& detail)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase),
        detail.isEmpty() ? describe(errorCase) : describe(errorCase) + u' ' + detail)
{
}

} // namespace tarnwick
