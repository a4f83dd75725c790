#include "app/providers/google_drive/google_drive_registration.h"

#include "app/encryption/encryption_config_service.h"
#include "app/engine/backup/drive_backup_root.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/providers/google_drive/drive_upload_engine.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "app/providers/google_drive/google_auth_provider.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_driver.h"
#include "app/providers/google_drive/google_drive_encryption_config_store.h"
#include "core/platform/refused_token_retry.h"

namespace tarnwick {

std::shared_ptr<GoogleAuthService> registerGoogleDriveProvider(std::shared_ptr<GoogleAuthService> service)
{
    EncryptionConfigService::shared().setStore(
        StorageProviderIdentifier::googleDrive, std::make_shared<GoogleDriveEncryptionConfigStore>());
    return registerGoogleDriveProvider(AuthManager::shared(), StorageDriverManager::shared(), std::move(service));
}

std::shared_ptr<GoogleAuthService> registerGoogleDriveProvider(
    AuthManager& authManager, StorageDriverManager& drivers, std::shared_ptr<GoogleAuthService> service)
{
    if (!service)
        service = std::make_shared<GoogleAuthService>();
    TokenRenewal<GoogleAuthService>::install(service);
    DriveBackupRoot::install([](std::shared_ptr<TokenProvider> tokenProvider) {
        return DriveUploadManager::shared().ensureTarnwickRoot(std::move(tokenProvider));
    });
    drivers.setFactory(StorageProviderIdentifier::googleDrive,
        [](const std::shared_ptr<AuthProvider>&, const std::shared_ptr<QObject>& googleAuthService) {
            const auto googleService = std::dynamic_pointer_cast<GoogleAuthService>(googleAuthService);
            if (!googleService)
                throw makeTarnwickError(
                    TarnwickErrorCode::badRequest, QStringLiteral("Invalid auth provider type for Google Drive"));
            return std::make_shared<GoogleDriveDriver>(googleService);
        });
    authManager.registerProvider(
        std::make_shared<GoogleAuthProvider>(service), StorageProviderIdentifier::googleDrive, service);
    DriveUploadEngine::install(DriveUploadManager::engine());
    DriveFolderPipeline::install(DriveUploadManager::folderPipeline());
    return service;
}

} // namespace tarnwick
