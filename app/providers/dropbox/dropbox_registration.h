#pragma once

#include <memory>

namespace tarnwick {

class AuthManager;
class DropboxAuthProvider;
class StorageDriverManager;

// Makes Dropbox available to the engine: registers one DropboxAuthProvider with the sign-in registry (which starts
// restoring the saved session), installs the factory that builds the DropboxDriver over it and, in the shared
// configuration service, the store of the encryption configuration document. Called once at launch on the main
// thread, after Google Drive. Returns the sign-in so the caller can follow its session.
std::shared_ptr<DropboxAuthProvider> registerDropboxProvider();

// The same against given registries and sign-in (tests), leaving the shared configuration service alone. Without a
// sign-in, one is created.
std::shared_ptr<DropboxAuthProvider> registerDropboxProvider(AuthManager& authManager, StorageDriverManager& drivers,
    std::shared_ptr<DropboxAuthProvider> authProvider = nullptr);

} // namespace tarnwick
