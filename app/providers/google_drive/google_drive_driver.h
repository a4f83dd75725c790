#pragma once

#include "app/engine/interfaces/storage_driver.h"

#include <memory>
#include <mutex>

namespace tarnwick {

class DriveDownloadManager;
class GoogleAuthService;

// Google Drive as the engine's driver and as the provider-neutral storage interface. Metadata and deletion are its
// own requests; listings, downloads and the app-data test go through its download manager (whose token source is
// the sign-in service), folder lookup through the folder resolver, creation and the existence check through the
// Drive item requests, uploads and the server-side export through the Drive upload engine.
//
// Holds the sign-in service weakly: once it is gone, the operations that need the download manager fail with
// "Not authenticated" (code 401). Shared between tasks; the download manager is built once, on first use.
class GoogleDriveDriver final : public StorageDriver {
public:
    explicit GoogleDriveDriver(std::weak_ptr<GoogleAuthService> authService);
    ~GoogleDriveDriver() override;

    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::googleDrive; }
    QString displayName() const override { return QStringLiteral("Google Drive"); }
    StorageProviderCapabilities capabilities() const override { return { true, true, true, std::nullopt }; }
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    QCoro::Task<bool> isSignedIn() override;
    QCoro::Task<std::optional<QString>> userDisplayName() override;
    QCoro::Task<std::optional<QString>> userEmail() override;

    std::shared_ptr<ProviderErrorClassifier> errorClassifier() const override;
    std::shared_ptr<ProviderRetryPolicy> retryPolicy() const override;

    QCoro::Task<QString> uploadFile(QString filePath, QString parentID, std::shared_ptr<TokenProvider> tokenProvider,
        ProgressHandler progress, std::optional<QString> existingFileID, std::optional<QString> etag,
        std::optional<QString> name, CancellationToken cancellation = {}) override;
    QCoro::Task<QString> createFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<bool> validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Lists with the driver's own token source; an absent parent lists the empty id.
    QCoro::Task<QList<ProviderItem>> listChildren(
        std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<void> deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // `progress` receives the number of bytes received so far.
    QCoro::Task<void> downloadFile(QString fileID, QString destinationPath, std::optional<QString> revisionID,
        std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress) override;
    // Without a parent, "TarnwickBackup" is looked for in the application data folder first, then in the visible
    // Drive.
    QCoro::Task<std::optional<QString>> findFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<std::optional<QString>> findChild(
        QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // 404: StorageError::notFound; 401: the "Unauthorized" authentication failure; 403: StorageError::forbidden;
    // any other status: StorageError::network over the HTTP status.
    QCoro::Task<FileMetadata> metadata(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<QString> copyFolder(
        QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<bool> isInAppDataFolder(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Drive's revision listing (one page, in Drive's order) through a download client of its own for this call, over
    // the given token source.
    QCoro::Task<QList<FileRevision>> listRevisions(
        QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;

    // The download manager over the sign-in service; throws "Not authenticated" once the service is gone.
    std::shared_ptr<DriveDownloadManager> downloadManager();

private:
    QCoro::Task<QList<ProviderItem>> listWithDownloadManager(std::optional<QString> parentID);

    std::weak_ptr<GoogleAuthService> m_authService;
    std::mutex m_downloadManagerLock;
    std::shared_ptr<DriveDownloadManager> m_downloadManager;
};

} // namespace tarnwick
