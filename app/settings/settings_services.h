#pragma once

#include "app/engine/interfaces/auth_provider.h"
#include "app/settings/encryption_services.h"
#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class AccountConnector;
class DeviceAuthenticator;
class GlobalMessageManager;
class GoogleAuthService;
class InAppConfirmation;
class KeyLifecycleManager;
class SharedDefaults;
class StorageConnectionState;
class Sleeper;
class ThemeManager;
class VaultManager;

// What the settings window's model asks of the rest of the application, as one set of calls so that tests can
// stand in for any of them. live() is the application's own.
struct SettingsServices {
    // The shared preferences (the standard ones when the container cannot be opened), asked anew at each use.
    std::function<SharedDefaults&()> defaults;
    std::function<VaultManager&()> vaults;
    std::function<StorageProviderIdentifier()> activeProvider;
    std::function<std::shared_ptr<AuthProvider>(StorageProviderIdentifier)> authProvider;
    std::function<std::shared_ptr<GoogleAuthService>()> googleAuthService;
    // Runs the connect attempts; outlives the window.
    std::function<AccountConnector&()> connector;
    std::function<KeyLifecycleManager&()> keys;
    // Whether the keyring holds a master key for the provider; a keyring that cannot be read counts as none.
    std::function<QCoro::Task<bool>(StorageProviderIdentifier)> hasMasterKey;
    std::function<ThemeManager&()> themes;
    std::function<GlobalMessageManager&()> messages;
    std::function<DeviceAuthenticator&()> authenticator;
    // Where the authenticator asks inside the window when the system cannot.
    std::function<InAppConfirmation*()> confirmation;
    std::function<Sleeper&()> sleeper;
    // The account e-mail of the active provider's driver; nothing when the driver cannot be had or does not know it.
    std::function<QCoro::Task<std::optional<QString>>()> activeDriverEmail;
    std::function<QSet<QString>(GoogleAuthService&)> grantedScopes;
    std::function<QCoro::Task<void>(std::shared_ptr<GoogleAuthService>, QStringList scopes)> requestAdditionalScopes;
    // Tells the application and the helper that the tray icon setting changed.
    std::function<void()> postMenuBarIconChanged;
    std::function<void(const QString& name)> post;
    // The log file of this process, and the file manager.
    std::function<QString()> logFilePath;
    std::function<void(const QString& path)> showInFileManager;
    std::function<void(const QString& path)> openFolder;
    std::function<void()> openGettingStartedGuide;
    // The active provider's connection state the window follows; nullptr leaves isStorageConnected to its setter.
    std::function<StorageConnectionState*()> connectionState;
    // Calls `onSignedIn` whenever the active provider's sign-in turns to signed in, while `context` lives.
    std::function<void(QObject* context, std::function<void()> onSignedIn)> observeSignIns;
    // The encryption wizard's own services.
    EncryptionServices encryption;

    static SettingsServices live();
};

} // namespace tarnwick
