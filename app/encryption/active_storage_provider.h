#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <functional>

namespace tarnwick {

// The storage provider of the active vault, asked anew at every use: its master key is the one in use. The vault
// state installs its answer at start-up; until then, and whenever none is installed, it is Google Drive.
class ActiveStorageProvider {
public:
    using Source = std::function<StorageProviderIdentifier()>;

    ActiveStorageProvider() = delete;

    static StorageProviderIdentifier identifier();

    // An empty function restores the fallback.
    static void setIdentifierSource(Source source);
};

} // namespace tarnwick
