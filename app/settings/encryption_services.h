#pragma once

#include "app/encryption/key_lifecycle_manager.h"
#include "app/engine/interfaces/auth_provider.h"
#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class DeviceAuthenticator;
class EncryptionConfigService;
class GoogleAuthService;
class Sleeper;

// What the encryption wizard's model asks of the rest of the application, as one set of calls so that tests can
// stand in for any of them. live() is the application's own.
struct EncryptionServices {
    std::function<StorageProviderIdentifier()> activeProvider;
    std::function<KeyLifecycleManager&()> keys;
    std::function<EncryptionConfigService&()> configs;
    std::function<std::shared_ptr<AuthProvider>(StorageProviderIdentifier)> authProvider;
    // The Google sign-in service registered with the sign-in registry; nothing when there is none.
    std::function<std::shared_ptr<GoogleAuthService>()> googleAuthService;
    // The Google sign-in: fresh tokens, then the signed-in user's access token (nothing when signed out).
    std::function<QCoro::Task<void>(std::shared_ptr<GoogleAuthService>)> refreshGoogleTokens;
    std::function<std::optional<QString>(GoogleAuthService&)> googleAccessToken;
    // The folder the Box sign-in keeps for the application; nothing for any other sign-in or when none is kept.
    std::function<std::optional<QString>(AuthProvider&)> boxFolderID;
    // Clears the recorded upload state of every row of the active vault, so the next backup uploads every file.
    std::function<QCoro::Task<void>()> clearMappingMetadata;
    std::function<DeviceAuthenticator&()> authenticator;
    std::function<void(const QString&)> setClipboardText;
    std::function<QString()> clipboardText;
    std::function<Sleeper&()> sleeper;
    std::function<bool()> isRunningForPreviews;

    static EncryptionServices live();
};

} // namespace tarnwick
