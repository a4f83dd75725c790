#include "app/restore/restore_services.h"

#include "app/encryption/key_lifecycle_manager.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/providers/google_drive/drive_download_manager.h"
#include "app/providers/google_drive/drive_upload_engine.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_sign_in_token_provider.h"
#include "app/services/backup_constants.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/reports_store.h"
#include "core/sleeper.h"

#include <QDesktopServices>

namespace tarnwick {

RestoreServices RestoreServices::live()
{
    RestoreServices services;
    services.activeProvider = [] { return VaultManager::activeProvider(); };
    services.driverFor
        = [](StorageProviderIdentifier provider) { return StorageDriverManager::shared().driver(provider); };
    services.isEncryptionEnabled = [] { return KeyLifecycleManager::shared().isEncryptionEnabled(); };
    services.isGodModeEnabled
        = [] { return BackupConstants::sharedDefaults().boolValue(QStringLiteral("debug.godMode")); };
    services.dateFormat = [] {
        const QString format = BackupConstants::sharedDefaults().stringValue(QStringLiteral("app.dateFormat"));
        return format.isEmpty() ? QStringLiteral("YMD") : format;
    };
    services.googleAuthService
        = [] { return std::dynamic_pointer_cast<GoogleAuthService>(AuthManager::shared().googleAuthService()); };
    services.googleTokenProvider = [](std::weak_ptr<GoogleAuthService> service) -> std::shared_ptr<TokenProvider> {
        return std::make_shared<GoogleSignInTokenProvider>(std::move(service));
    };
    services.listBackupRootFolders = [](QString accessToken) {
        return DriveFolderResolver::listFolders(
            QStringLiteral("TarnwickBackup"), QStringLiteral("appDataFolder"), std::move(accessToken));
    };
    services.exportFolder = [](QString sourceFolderID, std::shared_ptr<TokenProvider> tokenProvider) {
        return DriveUploadEngine::shared()->exportFolderServerSide(
            std::move(sourceFolderID), std::nullopt, std::move(tokenProvider));
    };
    services.requestAdditionalScopes = [](GoogleAuth service, QStringList scopes) -> QCoro::Task<void> {
        auto requesting = service->requestAdditionalScopes(std::move(scopes));
        co_await std::move(requesting);
    };
    services.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.reports = []() -> ReportsStore& { return ReportsStore::shared(); };
    services.messages = []() -> GlobalMessageManager& { return GlobalMessageManager::shared(); };
    services.sleeper = []() -> Sleeper& { return Sleeper::shared(); };
    services.downloadsAtOnce = [] { return DriveDownloadManager::connectionLimit(); };
    services.overlay = []() -> WindowOverlay& { return WindowOverlay::shared(); };
    return services;
}

} // namespace tarnwick
