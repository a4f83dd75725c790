#pragma once

#include "app/engine/registry/unavailable_auth_provider.h"

namespace tarnwick {

// The Box sign-in. This version of Tarnwick has no Box client yet: it is never signed in and says so.
class BoxAuthProvider final : public UnavailableAuthProvider {
public:
    BoxAuthProvider()
        : UnavailableAuthProvider(StorageProviderIdentifier::box)
    {
    }
};

} // namespace tarnwick
