#include "app/encryption/keychain_error.h"

namespace tarnwick {

namespace {

QString withReason(const QString& text, std::exception_ptr underlying)
{
    if (!underlying)
        return text + u'.';
    return text + QStringLiteral(": ") + describeException(underlying);
}

} // namespace

KeychainError::KeychainError(Case errorCase, int status, const QString& description, std::exception_ptr underlying)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase), description, std::move(underlying))
    , m_status(status)
{
}

KeychainError KeychainError::saveFailed(int status, std::exception_ptr underlying)
{
    return KeychainError(Case::saveFailed, status,
        withReason(QStringLiteral("The keyring item could not be saved"), underlying), underlying);
}

KeychainError KeychainError::loadFailed(int status, std::exception_ptr underlying)
{
    return KeychainError(Case::loadFailed, status,
        withReason(QStringLiteral("The keyring item could not be read"), underlying), underlying);
}

KeychainError KeychainError::deleteFailed(int status, std::exception_ptr underlying)
{
    return KeychainError(Case::deleteFailed, status,
        withReason(QStringLiteral("The keyring item could not be deleted"), underlying), underlying);
}

KeychainError KeychainError::notFound()
{
    return KeychainError(Case::notFound, 0, QStringLiteral("The keyring item was not found."), nullptr);
}

KeychainError KeychainError::invalidData()
{
    return KeychainError(Case::invalidData, 0, QStringLiteral("The keyring item holds no usable value."), nullptr);
}

} // namespace tarnwick
