#include "app/encryption/lifecycle_error.h"

namespace tarnwick {

namespace {

QString describe(LifecycleError::Case errorCase)
{
    switch (errorCase) {
    case LifecycleError::Case::invalidConfigFormat:
        return QStringLiteral("The encryption configuration is malformed.");
    case LifecycleError::Case::incorrectPassword:
        return QStringLiteral("The master password is incorrect.");
    case LifecycleError::Case::incorrectRecoveryPhrase:
        return QStringLiteral("The recovery phrase does not match this encryption configuration.");
    }
    Q_UNREACHABLE();
}

} // namespace

LifecycleError::LifecycleError(Case errorCase, const QString& detail)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase),
        detail.isEmpty() ? describe(errorCase) : describe(errorCase) + u' ' + detail)
{
}

} // namespace tarnwick
