#pragma once

#include "app/engine/backup/upload_target.h"
#include "app/engine/interfaces/backup_driver.h"
#include "app/mapping/progress_event.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class UploadSessionState;
struct FileUploadJob;

// The backup side's remote operations over one provider driver, and the upload road of the providers whose storage
// interface takes whole files (Dropbox and Box): a directory walk and a single-file upload that skips unchanged
// files, re-links a lost mapping by name, encrypts when encryption is on, and records each outcome. Callers build one
// over the active provider's driver for each run. It holds nothing but the driver, so calls may overlap.
class DefaultBackupDriver final : public BackupDriver {
public:
    using ProgressSink = std::function<void(const ProgressEvent&)>;

    // A local entry as the directory listing read it.
    struct ResourceValues {
        bool isDirectory = false;
        bool isRegularFile = false;
        std::optional<qint64> fileSize;
        std::optional<QDateTime> modificationDate;
    };

    // ".tarnwick" on Dropbox and Box, "TarnwickBackup" on Google Drive.
    static QString rootFolderName(StorageProviderIdentifier provider);

    explicit DefaultBackupDriver(std::shared_ptr<StorageDriver> storageDriver);

    std::shared_ptr<StorageDriver> storageDriver() const override { return m_storageDriver; }

    // Google Drive: the upload manager's root (DriveBackupRoot). Dropbox and Box: the driver's own root id when it
    // still lists, else ".tarnwick" at the top level, found or created. Signed out: "Tarnwick" 401.
    QCoro::Task<QString> ensureRootFolder() override;
    QCoro::Task<std::optional<QString>> findBackupRootFolderID() override;
    QCoro::Task<bool> validate(QString remoteID) override;
    // Google Drive: one DELETE of the item on the Drive API; Dropbox and Box: the driver's own delete.
    QCoro::Task<void> deleteItem(QString remoteID) override;

    // Backs up one file into `parentID`. Never throws: every outcome goes to `progress`, `sessionState` (when given)
    // and the log.
    QCoro::Task<void> uploadFile(QString filePath, std::optional<ResourceValues> resourceValues, QString parentID,
        QString relativeTo, QString rootID, QStringList ignoredPatterns, std::shared_ptr<TokenProvider> tokenProvider,
        ProgressSink progress, std::shared_ptr<UploadSessionState> sessionState);

    // The remote file an upload replaces: the mapping row's file while it exists (unless `skipMapping`), else a file
    // of the same name in `parentID`, else none; undecided when the name search failed. Never throws.
    QCoro::Task<UploadTarget> relinkMissingRemote(QString canonicalPath, QString relativeTo, QString rootID,
        QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider, bool skipMapping);

    // Backs up the tree below `directoryPath` into a remote folder of the same name under `parentID` (or into
    // `folderID` when given): files first, small ones in concurrent batches and large ones one at a time, then each
    // subdirectory in turn. Never throws. A directory that cannot be read or given a remote folder is counted as one
    // failure in `sessionState`, so the run does not report its files as backed up.
    QCoro::Task<void> processDirectory(QString directoryPath, QString parentID, QString relativeTo, QString rootID,
        QStringList ignoredPatterns, std::shared_ptr<TokenProvider> tokenProvider, ProgressSink progress,
        std::shared_ptr<UploadSessionState> sessionState, std::optional<QString> folderID);

    // The per-provider sizes of the walk, read from the settings on every call.
    static qint64 largeFileThreshold(StorageProviderIdentifier provider);
    static int smallFileBatchSize(StorageProviderIdentifier provider);

    // An upload that went this long without progress fails: it is cancelled, and awaited before the file counts as
    // failed. A large file on a slow link takes far longer in all and is healthy while it moves. 600 seconds; tests
    // shorten it.
    static std::chrono::milliseconds uploadTimeout;

private:
    QCoro::Task<std::shared_ptr<TokenProvider>> requireTokenProvider();
    QCoro::Task<std::optional<QString>> checkedDriverRoot(std::shared_ptr<TokenProvider> tokenProvider);
    // The folder named `name` in the parent, created when there is none; tried again by the provider's retry policy,
    // as uploads are.
    QCoro::Task<QString> ensureFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider);
    QCoro::Task<void> deleteDriveItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider);

    // The steps of `uploadFile`.
    // Whether the mapping row shows the file unchanged on a remote file that still exists; counts and reports the skip.
    QCoro::Task<bool> skipIfUnchanged(std::shared_ptr<FileUploadJob> job);
    // Sends the file over its re-linked target, once more over a fresh search when the target proved gone, and
    // records the outcome.
    QCoro::Task<void> sendAndRecord(std::shared_ptr<FileUploadJob> job);

    std::shared_ptr<StorageDriver> m_storageDriver;
};

} // namespace tarnwick
