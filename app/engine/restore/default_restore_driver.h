#pragma once

#include "app/engine/interfaces/restore_driver.h"

namespace tarnwick {

// The restore driver over one storage driver: every operation takes the driver's token provider first (signed out
// is the "Tarnwick" 401 "Not authenticated", except for the root search, which then finds nothing) and calls the
// driver's provider-neutral storage operations. Holds no other state and writes nothing; safe to share between
// tasks.
class DefaultRestoreDriver final : public RestoreDriver {
public:
    explicit DefaultRestoreDriver(std::shared_ptr<StorageDriver> storageDriver);

    std::shared_ptr<StorageDriver> storageDriver() const override { return m_storageDriver; }
    // Entries in the provider's order; folders carry the folder mime type, files "application/octet-stream".
    QCoro::Task<QList<CloudItem>> listChildren(std::optional<QString> parentID) override;
    // The recorded root row when its folder still lists, else the driver's own root override when it lists, else
    // the search by name at the top level (".tarnwick" for Dropbox and Box, "TarnwickBackup" for Google Drive).
    // Only a listing that says the folder is gone moves on to the next step; any other failure is thrown.
    QCoro::Task<std::optional<QString>> findBackupRootFolderID() override;
    QCoro::Task<std::optional<QString>> findFolder(QString name) override;
    QCoro::Task<bool> isInAppDataFolder(QString remoteID) override;
    // The driver's own listing when its capabilities support revisions; otherwise the file itself as its one
    // revision.
    QCoro::Task<QList<FileRevision>> listRevisions(QString fileID) override;
    QCoro::Task<void> downloadFile(
        QString fileID, QString destinationPath, std::optional<QString> revisionID, DownloadProgress progress) override;

    // "Tarnwick", 401, "Not authenticated".
    static std::exception_ptr notAuthenticated();
    // Whether a listing failed because the folder no longer exists.
    static bool isGone(std::exception_ptr error);
    static inline const QString folderMimeType = QStringLiteral("application/vnd.google-apps.folder");
    static inline const QString fileMimeType = QStringLiteral("application/octet-stream");

private:
    QCoro::Task<std::shared_ptr<TokenProvider>> requireTokenProvider();
    // True when the folder lists; false when it is gone; other failures are thrown.
    QCoro::Task<bool> folderStillLists(QString folderID, std::shared_ptr<TokenProvider> tokenProvider);

    const std::shared_ptr<StorageDriver> m_storageDriver;
};

} // namespace tarnwick
