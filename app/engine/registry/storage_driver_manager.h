#pragma once

#include "app/engine/interfaces/auth_provider.h"
#include "app/engine/interfaces/storage_driver.h"
#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tarnwick {

class AuthManager;

// Hands out the one driver of each provider, built on first request from the sign-in registered for it and kept
// for the life of the process; a driver follows sign-out and a later sign-in through the sign-in object it holds.
//
// The engine cannot name the providers' concrete types, so each provider's registration installs a factory here
// that checks the sign-in object's type and builds its driver. The lock guards the driver map only; it is never
// held while the sign-in registry is asked or a factory runs.
class StorageDriverManager {
public:
    // Builds the driver over the registered sign-in (and, for Google Drive, the registry's Google sign-in service,
    // never absent when called). Throws when the sign-in object is not of the provider's type.
    using Factory = std::function<std::shared_ptr<StorageDriver>(
        const std::shared_ptr<AuthProvider>& authProvider, const std::shared_ptr<QObject>& googleAuthService)>;

    explicit StorageDriverManager(AuthManager& authManager);

    // Over AuthManager::shared(); created on first use, never released.
    static StorageDriverManager& shared();

    // Installed by each provider's registration, before the first driver request.
    void setFactory(StorageProviderIdentifier provider, Factory factory);

    // The provider's driver. Fails with a "Tarnwick" error of code 400 when no sign-in is registered for it, when
    // Google's sign-in service is missing or when the registered sign-in has the wrong type, and with code 501 when
    // this build has no driver for the provider. A failed request stores nothing.
    QCoro::Task<std::shared_ptr<StorageDriver>> driver(StorageProviderIdentifier provider);

private:
    std::shared_ptr<StorageDriver> stored(StorageProviderIdentifier provider) const;
    std::shared_ptr<StorageDriver> store(StorageProviderIdentifier provider, std::shared_ptr<StorageDriver> built);
    std::shared_ptr<StorageDriver> build(StorageProviderIdentifier provider);

    AuthManager& m_authManager;
    mutable std::mutex m_lock;
    std::map<int, std::shared_ptr<StorageDriver>> m_drivers;
    std::map<int, Factory> m_factories;
};

} // namespace tarnwick
