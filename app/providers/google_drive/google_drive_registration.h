#pragma once

#include <memory>

namespace tarnwick {

class AuthManager;
class GoogleAuthService;
class StorageDriverManager;

// Makes Google Drive available to the engine: registers a GoogleAuthProvider over the sign-in service with the
// sign-in registry (keeping the service there too), installs the factory that builds the GoogleDriveDriver and, in
// the shared configuration service, the store of the encryption configuration document.
// Called once at launch on the main thread, before the vault migrations. Without a service, one is created; the
// service is returned so the caller can restore the previous sign-in.
std::shared_ptr<GoogleAuthService> registerGoogleDriveProvider(std::shared_ptr<GoogleAuthService> service = nullptr);

// The same against given registries (tests), leaving the shared configuration service alone.
std::shared_ptr<GoogleAuthService> registerGoogleDriveProvider(
    AuthManager& authManager, StorageDriverManager& drivers, std::shared_ptr<GoogleAuthService> service = nullptr);

} // namespace tarnwick
