/*
 * Builds the application's own EncryptionServices: each member is a lambda that reaches a shared()
 * instance, the sign-in registry or the Qt clipboard when it is called, not when live() runs.
 */
#include "app/settings/encryption_services.h"

#include "app/encryption/encryption_config_service.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/box/box_auth_provider.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/services/auth/device_authenticator.h"
#include "app/services/run_environment.h"
#include "core/sleeper.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tarnwick {

EncryptionServices EncryptionServices::live()
{
    EncryptionServices services;
    services.activeProvider = [] { return VaultManager::activeProvider(); };
    services.keys = []() -> KeyLifecycleManager& { return KeyLifecycleManager::shared(); };
    services.configs = []() -> EncryptionConfigService& { return EncryptionConfigService::shared(); };
    services.authProvider
        = [](StorageProviderIdentifier provider) { return AuthManager::shared().authProvider(provider); };
    // Null both when nothing is registered and when the registered service is not a
    // GoogleAuthService.
    services.googleAuthService
        = [] { return std::dynamic_pointer_cast<GoogleAuthService>(AuthManager::shared().googleAuthService()); };
    // The shared pointer is a coroutine parameter, so it is held in the coroutine frame and keeps
    // the service alive until the refresh finishes.
    services.refreshGoogleTokens = [](std::shared_ptr<GoogleAuthService> service) -> QCoro::Task<void> {
        auto refreshing = service->refreshTokens();
        co_await std::move(refreshing);
    };
    services.googleAccessToken = [](GoogleAuthService& service) -> std::optional<QString> {
        if (!service.signedInUser())
            return std::nullopt;
        return service.signedInUser()->accessToken;
    };
    services.boxFolderID = [](AuthProvider& provider) -> std::optional<QString> {
        if (auto* box = dynamic_cast<BoxAuthProvider*>(&provider))
            return box->folderID().value_or(QStringLiteral("0"));
        return std::nullopt;
    };
    services.clearMappingMetadata = [] { return FileMappingStore::shared().clearMetadataForEncryptionToggle(); };
    services.authenticator = []() -> DeviceAuthenticator& { return DeviceAuthenticator::shared(); };
    // Both clipboard members reach the application clipboard at call time, so they need a
    // QGuiApplication to exist.
    services.setClipboardText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    services.clipboardText = [] { return QGuiApplication::clipboard()->text(); };
    services.sleeper = []() -> Sleeper& { return Sleeper::shared(); };
    services.isRunningForPreviews = [] { return tarnwick::isRunningForPreviews(); };
    return services;
}

} // namespace tarnwick
