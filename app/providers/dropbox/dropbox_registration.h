#pragma once

namespace tarnwick {

class AuthManager;
class StorageDriverManager;

// Registers the Dropbox sign-in with the sign-in registry and the factory of its driver, which checks the sign-in's
// type and reports that Dropbox storage is not available in this version. Called once at launch on the main thread,
// after Google Drive.
void registerDropboxProvider();
void registerDropboxProvider(AuthManager& authManager, StorageDriverManager& drivers);

} // namespace tarnwick
