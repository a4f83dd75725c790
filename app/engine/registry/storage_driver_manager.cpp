#include "app/engine/registry/storage_driver_manager.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/registry/auth_manager.h"

namespace tarnwick {

StorageDriverManager::StorageDriverManager(AuthManager& authManager)
    : m_authManager(authManager)
{
}

StorageDriverManager& StorageDriverManager::shared()
{
    static StorageDriverManager* manager = new StorageDriverManager(AuthManager::shared());
    return *manager;
}

void StorageDriverManager::setFactory(StorageProviderIdentifier provider, Factory factory)
{
    const std::lock_guard guard(m_lock);
    m_factories[provider.value()] = std::move(factory);
}

QCoro::Task<std::shared_ptr<StorageDriver>> StorageDriverManager::driver(StorageProviderIdentifier provider)
{
    // The map work stays in plain functions: GCC 12 mistranslates some declarations inside coroutine bodies.
    std::shared_ptr<StorageDriver> found = stored(provider);
    if (!found)
        found = store(provider, build(provider));
    co_return found;
}

std::shared_ptr<StorageDriver> StorageDriverManager::stored(StorageProviderIdentifier provider) const
{
    const std::lock_guard guard(m_lock);
    const auto found = m_drivers.find(provider.value());
    return found == m_drivers.end() ? nullptr : found->second;
}

std::shared_ptr<StorageDriver> StorageDriverManager::store(
    StorageProviderIdentifier provider, std::shared_ptr<StorageDriver> built)
{
    // Two first requests may both build; both callers get the driver stored first.
    const std::lock_guard guard(m_lock);
    const auto found = m_drivers.find(provider.value());
    if (found != m_drivers.end())
        return found->second;
    m_drivers.emplace(provider.value(), built);
    return built;
}

std::shared_ptr<StorageDriver> StorageDriverManager::build(StorageProviderIdentifier provider)
{
    const std::shared_ptr<AuthProvider> authProvider = m_authManager.authProvider(provider);
    if (!authProvider)
        throw makeTarnwickError(TarnwickErrorCode::badRequest,
            QStringLiteral("AuthProvider not registered for ") + provider.displayName()
                + QStringLiteral(". Ensure providers are registered at app startup."));
    std::shared_ptr<QObject> googleAuthService;
    if (provider == StorageProviderIdentifier::googleDrive) {
        googleAuthService = m_authManager.googleAuthService();
        if (!googleAuthService)
            throw makeTarnwickError(TarnwickErrorCode::badRequest,
                QStringLiteral(
                    "GoogleAuthService not registered. Ensure GoogleAuthProvider is registered at app startup."));
    }
    Factory factory;
    {
        const std::lock_guard guard(m_lock);
        if (const auto found = m_factories.find(provider.value()); found != m_factories.end())
            factory = found->second;
    }
    std::shared_ptr<StorageDriver> built = factory ? factory(authProvider, googleAuthService) : nullptr;
    if (!built)
        throw makeTarnwickError(TarnwickErrorCode::notImplemented,
            provider.displayName() + QStringLiteral(" is not available in this version of Tarnwick."));
    return built;
}

} // namespace tarnwick
