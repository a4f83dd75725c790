#pragma once

#include "app/engine/registry/unavailable_auth_provider.h"

namespace tarnwick {

// The Dropbox sign-in. This version of Tarnwick has no Dropbox client yet: it is never signed in and says so.
class DropboxAuthProvider final : public UnavailableAuthProvider {
public:
    DropboxAuthProvider()
        : UnavailableAuthProvider(StorageProviderIdentifier::dropbox)
    {
    }
};

} // namespace tarnwick
