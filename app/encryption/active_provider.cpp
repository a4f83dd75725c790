#include "app/encryption/active_provider.h"

#include <mutex>

namespace tarnwick {

namespace {

std::mutex resolverMutex;
ActiveProvider::Resolver installedResolver;

} // namespace

StorageProviderIdentifier ActiveProvider::current()
{
    Resolver resolver;
    {
        std::lock_guard guard(resolverMutex);
        resolver = installedResolver;
    }
    return resolver ? resolver() : StorageProviderIdentifier::googleDrive;
}

void ActiveProvider::setResolver(Resolver resolver)
{
    std::lock_guard guard(resolverMutex);
    installedResolver = std::move(resolver);
}

} // namespace tarnwick
