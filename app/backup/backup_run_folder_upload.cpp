// A backup run's upload of one folder: through the Drive pipeline or the backup driver's directory walk.
#include "app/backup/backup_run.h"

#include "app/backup/backup_view_model.h"
#include "app/backup/upload_ui_coalescer.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/upload_result.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/error.h"

#include <QFileInfo>

namespace tarnwick {

// Records a folder-level failure in the session under the folder's own URL, so it counts in the
// run's totals and the report's failed list like a file failure. showStatus also puts the reason
// beside the folder in the list; the access failure leaves it off.
void BackupRun::failFolder(const QString& folderPath, const QString& description, bool showStatus)
{
    m_session->recordFailure(QUrl::fromLocalFile(folderPath),
        std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::badRequest, description)), 0);
    if (showStatus)
        m_coalescer->setStatus(QStringLiteral("failed: ") + description, folderPath);
}

// Runs one folder: it opens access, prepares, sends, and records the date only when the folder
// counts as backed up. If access cannot be opened, it returns before anything else, so there is
// nothing to stop.
QCoro::Task<void> BackupRun::uploadBackupFolder(QString folderPath)
{
    // The model may be gone by the time this folder's turn comes; the folder is then neither
    // attempted nor failed.
    if (!m_model)
        co_return;
    if (!FolderBookmark::startAccessing(FolderBookmark::Resolution { folderPath, false, false, true, true })) {
        AppLogger::log(QStringLiteral("[DebugUpload] Cannot access security-scoped resource for upload: ") + folderPath,
            LogLevel::Error);
        failFolder(folderPath, QStringLiteral("Cannot access security-scoped resource"), false);
        co_return;
    }
    auto preparing = prepareFolderUpload(folderPath);
    const std::optional<FolderUpload> upload = co_await std::move(preparing);
    if (upload) {
        auto sending = sendFolder(*upload);
        co_await std::move(sending);
        auto recording = recordLastBackupIfBackedUp(*upload);
        co_await std::move(recording);
    }
    // Access is stopped here whether or not preparation produced an upload.
    FolderBookmark::stopAccessing(folderPath);
}

// Fills in the upload piece by piece. Each missing piece (driver, root or tokens) fails the folder
// with its reason and returns nothing, so the sending steps never get a half-built upload.
QCoro::Task<std::optional<FolderUpload>> BackupRun::prepareFolderUpload(QString folderPath)
{
    FolderUpload upload;
    upload.path = folderPath;
    upload.canonicalPath = FileMappingStore::canonicalPath(folderPath);
    // A folder missing from the per-folder map takes the whole run's work as its expected count.
    // For example, with workByFolder {"/a": 10} and work 25, folder "/b" expects 25.
    upload.expectedFiles = m_analysis.workByFolder.value(upload.canonicalPath, m_analysis.work);
    // Snapshot taken before this folder so its own share can be told later. For example, 3
    // failures and 40 handled before, then 3 and 52 after, means this folder handled 12 and failed
    // none.
    upload.failuresBefore = qint64(m_session->failures().size());
    upload.handledBefore = m_session->success() + m_session->unchanged();
    // The caller checked the model with no await since, so the model is still there for this read.
    upload.driver = m_model->m_backupDriver;
    if (!upload.driver) {
        AppLogger::log(QStringLiteral("[DebugUpload] BackupDriver not available, cannot upload"), LogLevel::Error);
        failFolder(folderPath, QStringLiteral("BackupDriver not initialized"), true);
        co_return std::nullopt;
    }
    try {
        // The root is ensured through this folder's driver on every folder rather than taken from
        // m_rootID. Anything it throws becomes the folder's failure description.
        auto ensuring = upload.driver->ensureRootFolder();
        upload.rootID = co_await std::move(ensuring);
    } catch (...) {
        const QString description = describeCurrentException();
        AppLogger::log(QStringLiteral("[DebugUpload] Failed to ensure root folder: ") + description, LogLevel::Error);
        failFolder(folderPath, description, true);
        co_return std::nullopt;
    }
    // The awaits above may outlive the model; the default ignore patterns then apply.
    upload.ignorePatterns = m_model ? m_model->ignorePatterns() : FolderChangeAnalysis::defaultIgnorePatterns();
    try {
        auto tokens = upload.driver->storageDriver()->tokenProvider();
        upload.tokenProvider = co_await std::move(tokens);
    } catch (...) {
        failFolder(folderPath, QStringLiteral("Failed to get token provider: ") + describeCurrentException(), true);
        co_return std::nullopt;
    }
    // A token request that returns no provider means the account is signed out.
    if (!upload.tokenProvider) {
        failFolder(folderPath, QStringLiteral("Not authenticated"), true);
        co_return std::nullopt;
    }
    co_return upload;
}

QCoro::Task<void> BackupRun::sendFolder(FolderUpload upload)
{
    // Google Drive folders go through the shared Drive pipeline; every other provider walks the
    // directory through the backup driver.
    if (upload.driver->storageDriver()->providerID() == StorageProviderIdentifier::googleDrive) {
        auto uploading = uploadThroughDrivePipeline(std::move(upload));
        co_await std::move(uploading);
    } else {
        auto walking = uploadThroughDirectoryWalk(std::move(upload));
        co_await std::move(walking);
    }
}

QCoro::Task<void> BackupRun::uploadThroughDrivePipeline(FolderUpload upload)
{
    // Copied into a local so the result callback holds its own shared reference instead of
    // reaching it through this.
    std::shared_ptr<UploadUICoalescer> coalescer = m_coalescer;
    BackupServices::DriveFolderUpload drive;
    drive.folderPath = upload.path;
    drive.tokenProvider = upload.tokenProvider;
    // Without a setting hook the pipeline gets 4 connections per host.
    drive.maxConcurrentPerHost = m_services.maxConcurrentPerHost ? m_services.maxConcurrentPerHost() : 4;
    drive.progress = [this](const ProgressEvent& event) { handleProgressEvent(event); };
    // One successfully sent file is enough to mark the folder succeeded; a failed file only shows
    // its reason beside that file.
    drive.onResult = [succeeded = upload.succeeded, coalescer](const UploadResult& result) {
        if (const auto* success = std::get_if<UploadResult::Success>(&result.value)) {
            *succeeded = true;
            coalescer->setStatus(QStringLiteral("checkmark.circle.fill"), success->localURL.toLocalFile());
        } else if (const auto* failed = std::get_if<UploadResult::Failed>(&result.value)) {
            coalescer->setStatus(QStringLiteral("failed: ") + failed->errorDescription, failed->localURL.toLocalFile());
        }
    };
    drive.expectedFiles = upload.expectedFiles;
    drive.sessionState = m_session;
    drive.rootFolderID = upload.rootID;
    drive.ignorePatterns = upload.ignorePatterns;
    auto uploading = m_services.uploadDriveFolder(std::move(drive));
    co_await std::move(uploading);
}

// Counts only what this folder added. If the folder added no failures, the date is recorded. If it
// added failures, the date is recorded only when it also added handled files. For example, 40
// handled and 3 failed before, then 40 and 5 after, is skipped; 52 and 5 after is recorded.
QCoro::Task<void> BackupRun::recordLastBackupIfBackedUp(FolderUpload upload)
{
    const bool anyHandled = m_session->success() + m_session->unchanged() > upload.handledBefore;
    const bool anyFailed = qint64(m_session->failures().size()) > upload.failuresBefore;
    if ((*upload.succeeded || anyHandled || !anyFailed) && !(anyFailed && !anyHandled)) {
        // The time is read before the lookup awaits, so the date marks when sending ended.
        const QDateTime now = m_services.clock().now();
        auto looking = m_services.mappings().mappingAsync(upload.canonicalPath);
        const std::optional<FileMapping> row = co_await std::move(looking);
        // If the model went away during the lookup, the date is dropped.
        if (m_model)
            m_model->recordLastBackup(upload.canonicalPath, now, row);
    }
}

// Resolves the remote folder that mirrors this local folder, then walks it through the driver. A
// throw from either step fails the folder. Only a walk that returns marks the folder succeeded and
// shows its check mark.
QCoro::Task<void> BackupRun::uploadThroughDirectoryWalk(FolderUpload upload)
{
    const QFileInfo info(upload.path);
    // A path that is gone or is a file fails here, before any remote call.
    if (!info.isDir()) {
        failFolder(upload.path, QStringLiteral("Not a directory"), true);
        co_return;
    }
    QString remoteID;
    try {
        auto resolving = m_services.resolveRemoteFolder(
            upload.driver->storageDriver(), upload.path, upload.rootID, upload.tokenProvider);
        remoteID = co_await std::move(resolving);
    } catch (...) {
        failFolder(upload.path, describeCurrentException(), true);
        co_return;
    }
    BackupServices::DirectoryUpload walk;
    walk.folderPath = upload.path;
    walk.remoteFolderID = remoteID;
    walk.rootFolderID = upload.rootID;
    walk.ignorePatterns = upload.ignorePatterns;
    walk.tokenProvider = upload.tokenProvider;
    walk.progress = [this](const ProgressEvent& event) { handleProgressEvent(event); };
    walk.sessionState = m_session;
    try {
        auto walking = m_services.processDirectory(upload.driver, std::move(walk));
        co_await std::move(walking);
    } catch (...) {
        failFolder(upload.path, describeCurrentException(), true);
        co_return;
    }
    *upload.succeeded = true;
    m_coalescer->setStatus(QStringLiteral("checkmark.circle.fill"), upload.path);
}

} // namespace tarnwick
