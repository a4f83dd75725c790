#include "app/providers/dropbox/dropbox_registration.h"

#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"

namespace tarnwick {

void registerDropboxProvider()
{
    registerDropboxProvider(AuthManager::shared(), StorageDriverManager::shared());
}

void registerDropboxProvider(AuthManager& authManager, StorageDriverManager& drivers)
{
    drivers.setFactory(StorageProviderIdentifier::dropbox,
        UnavailableAuthProvider::driverFactory<DropboxAuthProvider>(StorageProviderIdentifier::dropbox));
    authManager.registerProvider(std::make_shared<DropboxAuthProvider>(), StorageProviderIdentifier::dropbox);
}

} // namespace tarnwick
