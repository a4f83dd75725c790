#include "app/providers/box/box_registration.h"

#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/providers/box/box_auth_provider.h"

namespace tarnwick {

void registerBoxProvider()
{
    registerBoxProvider(AuthManager::shared(), StorageDriverManager::shared());
}

void registerBoxProvider(AuthManager& authManager, StorageDriverManager& drivers)
{
    drivers.setFactory(StorageProviderIdentifier::box,
        UnavailableAuthProvider::driverFactory<BoxAuthProvider>(StorageProviderIdentifier::box));
    authManager.registerProvider(std::make_shared<BoxAuthProvider>(), StorageProviderIdentifier::box);
}

} // namespace tarnwick
