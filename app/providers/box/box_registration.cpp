#include "app/providers/box/box_registration.h"

#include "app/encryption/encryption_config_service.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/providers/box/box_auth_provider.h"
#include "app/providers/box/box_driver.h"
#include "app/providers/box/box_encryption_config_store.h"
#include "core/platform/refused_token_retry.h"

namespace tarnwick {

std::shared_ptr<BoxAuthProvider> registerBoxProvider()
{
    EncryptionConfigService::shared().setStore(
        StorageProviderIdentifier::box, std::make_shared<BoxEncryptionConfigStore>());
    const std::shared_ptr<BoxAuthProvider> provider
        = registerBoxProvider(AuthManager::shared(), StorageDriverManager::shared());
    provider->startRestore();
    return provider;
}

std::shared_ptr<BoxAuthProvider> registerBoxProvider(
    AuthManager& authManager, StorageDriverManager& drivers, std::shared_ptr<BoxAuthProvider> provider)
{
    if (!provider)
        provider = std::make_shared<BoxAuthProvider>();
    TokenRenewal<BoxAuthProvider>::install(provider);
    drivers.setFactory(StorageProviderIdentifier::box,
        [](const std::shared_ptr<AuthProvider>& authProvider, const std::shared_ptr<QObject>&) {
            const auto box = std::dynamic_pointer_cast<BoxAuthProvider>(authProvider);
            if (!box)
                throw makeTarnwickError(
                    TarnwickErrorCode::badRequest, QStringLiteral("Invalid auth provider type for Box"));
            return std::static_pointer_cast<StorageDriver>(std::make_shared<BoxDriver>(box));
        });
    authManager.registerProvider(provider, StorageProviderIdentifier::box);
    return provider;
}

} // namespace tarnwick
