#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <functional>

namespace tarnwick {

// Which storage provider the active vault belongs to, asked anew at every use. The vault state installs its answer
// at start-up; until then, and whenever no answer is installed, it is Google Drive.
class ActiveProvider {
public:
    using Resolver = std::function<StorageProviderIdentifier()>;

    ActiveProvider() = delete;

    static StorageProviderIdentifier current();

    // An empty resolver restores the default.
    static void setResolver(Resolver resolver);
};

} // namespace tarnwick
