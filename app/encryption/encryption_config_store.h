#pragma once

#include "app/encryption/encryption_config.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick {

// Keeps the encryption configuration document in one provider's cloud accounts. Each provider that offers encryption
// supplies one and installs it in EncryptionConfigService when it is registered.
//
// A store sends each request once, with the caller's token: it neither refreshes the token nor retries. Every
// failure is thrown, a transport failure unchanged.
class EncryptionConfigStore {
public:
    // How to reach the account.
    struct Access {
        QString accessToken;
        // The folder the provider's sign-in keeps for this application, where it has one (Box); absent: the store's
        // own place for the document.
        std::optional<QString> folderID;
    };

    virtual ~EncryptionConfigStore() = default;

    // Stores the document. Only an HTTP answer of success counts: any other status, and a request that got no HTTP
    // answer, fails.
    virtual QCoro::Task<void> upload(EncryptionConfig config, Access access) = 0;
    // The stored document (the newest, where several copies are kept).
    virtual QCoro::Task<EncryptionConfig> fetch(Access access) = 0;
};

} // namespace tarnwick
