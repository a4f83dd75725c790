#pragma once

#include <memory>

namespace tarnwick {

class AuthManager;
class BoxAuthProvider;
class StorageDriverManager;

// Makes Box available to the engine: registers the one BoxAuthProvider with the sign-in registry and starts the
// restore of its previous sign-in, installs the factory that builds the BoxDriver over it and, in the shared
// configuration service, the store of the encryption configuration document. Called once at launch on the main
// thread, after Google Drive and Dropbox. Returns the sign-in, for the shell's redirect handling.
std::shared_ptr<BoxAuthProvider> registerBoxProvider();

// The same against given registries (tests), leaving the shared configuration service alone and restoring nothing.
std::shared_ptr<BoxAuthProvider> registerBoxProvider(
    AuthManager& authManager, StorageDriverManager& drivers, std::shared_ptr<BoxAuthProvider> provider = nullptr);

} // namespace tarnwick
