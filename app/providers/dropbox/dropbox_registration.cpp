/*
 * Wires Dropbox into the engine. The parameterless overload installs the Dropbox encryption
 * configuration store in the shared service, then delegates to the overload taking registries.
 * That overload installs a driver factory under the Dropbox identifier and registers the sign-in
 * with the auth manager.
 */
#include "app/providers/dropbox/dropbox_registration.h"

#include "app/encryption/encryption_config_service.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_driver.h"
#include "app/providers/dropbox/dropbox_encryption_config_store.h"

namespace tarnwick {

std::shared_ptr<DropboxAuthProvider> registerDropboxProvider()
{
    EncryptionConfigService::shared().setStore(
        StorageProviderIdentifier::dropbox, std::make_shared<DropboxEncryptionConfigStore>());
    return registerDropboxProvider(AuthManager::shared(), StorageDriverManager::shared());
}

std::shared_ptr<DropboxAuthProvider> registerDropboxProvider(
    AuthManager& authManager, StorageDriverManager& drivers, std::shared_ptr<DropboxAuthProvider> authProvider)
{
    // A caller may pass its own sign-in; otherwise a fresh one is made here.
    if (!authProvider)
        authProvider = std::make_shared<DropboxAuthProvider>();
    drivers.setFactory(StorageProviderIdentifier::dropbox,
        [](const std::shared_ptr<AuthProvider>& registered, const std::shared_ptr<QObject>&) {
            // The factory receives the provider as the base AuthProvider, so a provider of any
            // other type is rejected with badRequest instead of a driver being built.
            const auto dropbox = std::dynamic_pointer_cast<DropboxAuthProvider>(registered);
            if (!dropbox)
                throw makeTarnwickError(
                    TarnwickErrorCode::badRequest, QStringLiteral("Invalid auth provider type for Dropbox"));
            return std::make_shared<DropboxDriver>(dropbox);
        });
    authManager.registerProvider(authProvider, StorageProviderIdentifier::dropbox);
    // The returned pointer is the same one that was registered, so the caller and the registry
    // share one sign-in.
    return authProvider;
}

} // namespace tarnwick
