/*
 * Builds the application's own SettingsServices. Each member becomes a small function that reaches
 * the process-wide shared object or static call only when it is invoked, so live() itself looks
 * nothing up. Two members are coroutines defined here. The first reads the provider's master key
 * from the keyring through runOnWorker and reduces it to found or not found. The second awaits the
 * active provider's driver and then that driver's e-mail. The encryption wizard's set is taken
 * whole from EncryptionServices::live().
 */
#include "app/settings/settings_services.h"

#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_error.h"
#include "app/encryption/keychain_service.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_connection_state.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/services/app_logger.h"
#include "app/services/auth/device_authenticator.h"
#include "app/services/auth/in_app_confirmation.h"
#include "app/services/backup_constants.h"
#include "app/services/launch/file_manager_reveal.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/preferences/getting_started_guide.h"
#include "app/services/theme/theme_manager.h"
#include "app/settings/account_connector.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/sleeper.h"

namespace tarnwick {

namespace {

QCoro::Task<bool> keyringHoldsMasterKey(StorageProviderIdentifier provider)
{
    // The account name is derived on the calling thread, and the lambda holds its own copy of it
    // for the worker.
    const QString account = KeyLifecycleManager::masterKeyAccount(provider);
    auto work = [account] {
        try {
            QByteArray key = KeychainService::shared().load(account);
            // Only presence is reported: an empty load counts as no key.
            const bool found = !key.isEmpty();
            // The key bytes in this buffer are zeroed before it is released, since the answer
            // needs nothing of them.
            key.fill('\0');
            return found;
        } catch (...) {
            return false;
        }
    };
    auto reading = runOnWorker(std::move(work));
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QString>> driverEmailOfActiveProvider()
{
    // The active provider is read once, when the call starts, so a switch while the driver is
    // obtained does not change which driver is asked.
    auto obtaining = StorageDriverManager::shared().driver(VaultManager::activeProvider());
    const std::shared_ptr<StorageDriver> driver = co_await std::move(obtaining);
    auto asking = driver->userEmail();
    co_return co_await std::move(asking);
}

} // namespace

SettingsServices SettingsServices::live()
{
    SettingsServices services;
    services.defaults = []() -> SharedDefaults& { return BackupConstants::sharedDefaults(); };
    services.vaults = []() -> VaultManager& { return VaultManager::shared(); };
    services.activeProvider = [] { return VaultManager::activeProvider(); };
    services.authProvider
        = [](StorageProviderIdentifier provider) { return AuthManager::shared().authProvider(provider); };
    services.googleAuthService
        = [] { return std::dynamic_pointer_cast<GoogleAuthService>(AuthManager::shared().googleAuthService()); };
    services.connector = []() -> AccountConnector& { return AccountConnector::shared(); };
    services.keys = []() -> KeyLifecycleManager& { return KeyLifecycleManager::shared(); };
    services.hasMasterKey = &keyringHoldsMasterKey;
    services.themes = []() -> ThemeManager& { return ThemeManager::shared(); };
    services.messages = []() -> GlobalMessageManager& { return GlobalMessageManager::shared(); };
    services.authenticator = []() -> DeviceAuthenticator& { return DeviceAuthenticator::shared(); };
    services.confirmation = [] { return &InAppConfirmation::shared(); };
    services.sleeper = []() -> Sleeper& { return Sleeper::shared(); };
    services.activeDriverEmail = &driverEmailOfActiveProvider;
    services.grantedScopes = [](GoogleAuthService& service) { return service.grantedScopes(); };
    services.requestAdditionalScopes
        = [](std::shared_ptr<GoogleAuthService> service, QStringList scopes) -> QCoro::Task<void> {
        auto requesting = service->requestAdditionalScopes(std::move(scopes));
        co_await std::move(requesting);
    };
    services.postMenuBarIconChanged = [] {
        NotificationCenter::defaultCenter().post(QStringLiteral("menuBarIconPreferenceDidChange"));
        // The helper reads the preference when the name arrives: it is on disk before the name leaves.
        BackupConstants::sharedDefaults().synchronize();
        CrossProcessNotifier::shared().post(BackupConstants::menuBarIconPreferenceChangedDarwin());
    };
    services.post = [](const QString& name) { NotificationCenter::defaultCenter().post(name); };
    services.logFilePath = [] { return AppLogger::shared().fileURL(); };
    services.showInFileManager = [](const QString& path) { FileManagerReveal::showItem(path); };
    services.openFolder = [](const QString& path) { FileManagerReveal::openFolder(path); };
    services.openGettingStartedGuide = [] { GettingStartedGuide::open(); };
    services.connectionState = []() -> StorageConnectionState* { return &StorageConnectionState::shared(); };
    services.observeSignIns = [](QObject* context, std::function<void()> onSignedIn) {
        AuthManager& auth = AuthManager::shared();
        // The connection has `context` as receiver, so Qt drops it when the context is destroyed.
        // Every isSignedInChanged is checked, and only a change to signed in calls onSignedIn.
        QObject::connect(&auth, &AuthManager::isSignedInChanged, context, [&auth, onSignedIn] {
            if (auth.isSignedIn())
                onSignedIn();
        });
    };
    services.encryption = EncryptionServices::live();
    return services;
}

} // namespace tarnwick
