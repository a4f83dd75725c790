#include "app/encryption/active_storage_provider.h"

#include <mutex>

namespace tarnwick {

namespace {

std::mutex sourceMutex;
ActiveStorageProvider::Source installedSource;

} // namespace

StorageProviderIdentifier ActiveStorageProvider::identifier()
{
    Source source;
    {
        std::lock_guard guard(sourceMutex);
        source = installedSource;
    }
    return source ? source() : StorageProviderIdentifier::googleDrive;
}

void ActiveStorageProvider::setIdentifierSource(Source source)
{
    std::lock_guard guard(sourceMutex);
    installedSource = std::move(source);
}

} // namespace tarnwick
