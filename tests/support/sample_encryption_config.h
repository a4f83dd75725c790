#pragma once

#include "app/encryption/encryption_config.h"

#include <QString>

namespace tarnwick::test {

// A configuration document whose every text names `tag`, so two documents tell apart at a glance; the test programs
// that use it link the encryption library.
inline EncryptionConfig sampleEncryptionConfig(const QString& tag)
{
    EncryptionConfig config;
    config.salt = tag + QStringLiteral("-salt");
    config.kdfParams = KDFParams { QStringLiteral("PBKDF2-SHA512"), 350000, 256 };
    config.encryptedMasterKey = tag + QStringLiteral("-password-copy");
    config.recoveryMasterKey = tag + QStringLiteral("-recovery-copy");
    config.checkHash = tag + QStringLiteral("-check");
    return config;
}

} // namespace tarnwick::test
