#include "app/encryption/encryption_unavailable_error.h"

namespace tarnwick {

namespace {

QString describe(EncryptionUnavailableError::Case errorCase)
{
    if (errorCase == EncryptionUnavailableError::Case::keyUnavailable)
        return KeyLifecycleManager::keyUnavailableMessage();
    return QStringLiteral("Encryption is on, but this computer has no master key for this account. The file was not "
                          "uploaded, so that it does not leave this computer unencrypted.");
}

} // namespace

EncryptionUnavailableError::EncryptionUnavailableError(Case errorCase)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase), describe(errorCase))
{
}

bool EncryptionUnavailableError::requiresEncryption(EncryptionState state)
{
    switch (state) {
    case EncryptionState::off:
        return false;
    case EncryptionState::active:
        return true;
    case EncryptionState::enabledWithoutKey:
        throw EncryptionUnavailableError(Case::keyMissing);
    case EncryptionState::keyUnavailable:
        break;
    }
    throw EncryptionUnavailableError(Case::keyUnavailable);
}

} // namespace tarnwick
