#include "app/backup/backup_view_model.h"

#include "app/backup/backup_log_text.h"
#include "app/engine/backup/upload_checks.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/engine/roots/backup_root_registry.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/run_async.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/reports/backup_report.h"
#include "core/reports/reports_store.h"
#include "core/storage/storage_error.h"

#include <QFileInfo>
#include <QPointer>

namespace tarnwick {

namespace {

const QString notFoundText = QStringLiteral("Backup folder not found. Refresh status or ensure it was backed up.");
const QString dropboxNotFoundText
    = QStringLiteral("Backup folder not found on Dropbox. Refresh status or ensure it was backed up.");
const QString driveNotFoundText = QStringLiteral("Not signed in or backup folder not found. Refresh status.");

QString folderName(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString providerDisplayName(const QString& providerID)
{
    if (providerID == QLatin1String("google_drive"))
        return QStringLiteral("Google Drive");
    if (providerID == QLatin1String("dropbox"))
        return QStringLiteral("Dropbox");
    if (providerID == QLatin1String("box"))
        return QStringLiteral("Box");
    return providerID;
}

// The provider's word that the item is not there: the application's 404 (or the upload road's not-found) or the
// storage layer's not-found.
bool isNotFound(std::exception_ptr error)
{
    if (isRemoteNotFoundError(error))
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const StorageError& storage) {
        return storage.errorCase() == StorageError::Case::notFound;
    } catch (...) {
        return false;
    }
}

BackupReport deletionReport(const QDateTime& now, bool success, const QString& canonicalPath, const QString& notes)
{
    return BackupReport(QUuid::createUuid(), now, success, 0, 0, 0, {}, { canonicalPath }, notes, false,
        ReportKind::deletion, std::nullopt, std::nullopt);
}

} // namespace

QCoro::Task<void> BackupViewModel::performRemoteDeletion(BackupItem folder)
{
    QPointer<BackupViewModel> self(this);
    const QString canonical = FileMappingStore::canonicalPath(folder.path);
    const StorageProviderIdentifier provider = m_services.activeProvider();
    FileMappingStore* store = &m_services.mappings();
    auto looking = store->mappingAsync(canonical);
    const std::optional<FileMapping> row = co_await std::move(looking);
    if (!self)
        co_return;
    if (row && row->providerID && *row->providerID != provider.rawValue()) {
        endDeletion(QStringLiteral("This folder was backed up to ") + providerDisplayName(*row->providerID)
                + QStringLiteral(". Switch back to that provider in Settings to delete it from the cloud, or use God "
                                 "Mode to remove the bookmark only."),
            false);
        co_return;
    }
    if (!m_backupDriver) {
        try {
            auto resolving = m_services.driverFor(provider);
            std::shared_ptr<StorageDriver> driver = co_await std::move(resolving);
            if (!self)
                co_return;
            m_backupDriver = m_services.makeBackupDriver(driver);
        } catch (...) {
            AppLogger::log(
                QStringLiteral("[BackupViewModel] Failed to resolve driver for delete: ") + describeCurrentException(),
                LogLevel::Debug);
        }
    }
    if (!self)
        co_return;
    if (provider == StorageProviderIdentifier::dropbox) {
        auto deleting = deleteDropboxBackup(folder);
        co_await std::move(deleting);
    } else {
        auto deleting = deleteDriveOrBoxBackup(folder);
        co_await std::move(deleting);
    }
}

QCoro::Task<void> BackupViewModel::deleteDropboxBackup(BackupItem folder)
{
    QPointer<BackupViewModel> self(this);
    const QString canonical = FileMappingStore::canonicalPath(folder.path);
    std::shared_ptr<BackupDriver> driver = m_backupDriver;
    if (!driver) {
        endDeletion(notFoundText, false);
        co_return;
    }
    std::optional<QString> folderID;
    if (const auto status = m_driveStatus.constFind(canonical); status != m_driveStatus.constEnd())
        folderID = status->driveFolderID;
    if (!folderID) {
        try {
            auto computing = computeProviderFolderStatus(canonical);
            folderID = (co_await std::move(computing)).driveFolderID;
        } catch (...) {
            folderID.reset();
        }
        if (!self)
            co_return;
        if (!folderID) {
            endDeletion(dropboxNotFoundText, false);
            co_return;
        }
    }
    FileMappingStore* store = &m_services.mappings();
    try {
        auto findingRoot = driver->findBackupRootFolderID();
        const std::optional<QString> root = co_await std::move(findingRoot);
        if (root && *root == *folderID) {
            if (self)
                endDeletion(QStringLiteral("Cannot delete root backup folder."), false);
            co_return;
        }
        bool insideRoot = false;
        if (root) {
            auto checking = isChildOfRoot(driver, *folderID, *root);
            insideRoot = co_await std::move(checking);
        }
        if (!insideRoot) {
            auto ending = endIfGone(folder, driver, *folderID);
            if (co_await std::move(ending))
                co_return;
            AppLogger::log(QStringLiteral("[Delete] Refusing to delete folder outside the backup root id=")
                    + redactedForLog(*folderID),
                LogLevel::Warn);
            if (self)
                endDeletion(dropboxNotFoundText, false);
            co_return;
        }
        bool alreadyGone = false;
        try {
            auto deleting = driver->deleteItem(*folderID);
            co_await std::move(deleting);
        } catch (...) {
            if (!isNotFound(std::current_exception()))
                throw;
            alreadyGone = true;
        }
        store->removeMappingForDriveFileID(*folderID, true);
        auto purging = store->removeMappings(canonical, true);
        co_await std::move(purging);
        if (alreadyGone) {
            if (self)
                finishDeletionOfMissingFolder(folder);
            co_return;
        }
        if (m_services.reports)
            m_services.reports().add(deletionReport(m_services.clock().now(), true, canonical,
                QStringLiteral("Deleted remote folder ") + folderName(folder.path)));
    } catch (...) {
        const QString description = describeCurrentException();
        AppLogger::log(
            QStringLiteral("[Delete] Dropbox delete error: ") + redactedForLog(description), LogLevel::Error);
        if (self)
            failRemoteDeletion(description);
        co_return;
    }
    if (self)
        finishRemoteDeletion(folder);
}

QCoro::Task<void> BackupViewModel::deleteDriveOrBoxBackup(BackupItem folder)
{
    QPointer<BackupViewModel> self(this);
    std::shared_ptr<BackupDriver> driver = m_backupDriver;
    if (!driver) {
        endDeletion(notFoundText, false);
        co_return;
    }
    const QString canonical = FileMappingStore::canonicalPath(folder.path);
    const QString vault = m_services.activeVaultUID();
    FileMappingStore* store = &m_services.mappings();
    std::optional<QString> folderID;
    if (const auto status = m_driveStatus.constFind(canonical); status != m_driveStatus.constEnd())
        folderID = status->driveFolderID;
    if (!folderID) {
        auto lookingFolder = store->folderMappingAsync(canonical);
        if (const auto row = co_await std::move(lookingFolder))
            folderID = row->driveFileID;
    }
    if (!folderID) {
        auto looking = store->mappingAsync(canonical);
        if (const auto row = co_await std::move(looking))
            folderID = row->driveFileID;
    }
    if (!self)
        co_return;
    if (!folderID) {
        endDeletion(driveNotFoundText, false);
        co_return;
    }
    std::optional<FileMapping> rootRow;
    if (FileMappingDatabase* database = store->db()) {
        const QString rootPath = FileMappingStore::canonicalPath(FileMapping::rootPseudoPath);
        auto fetching = runAsync(database->readQueue(), [database, vault, rootPath] {
            return database->fetchMapping(vault, rootPath, std::nullopt, std::nullopt);
        });
        rootRow = co_await std::move(fetching);
    }
    if (!self)
        co_return;
    if (rootRow && rootRow->driveFileID == *folderID) {
        AppLogger::log(
            QStringLiteral("[Delete] Refusing to delete root Tarnwick folder id=") + redactedForLog(*folderID),
            LogLevel::Warn);
        endDeletion(QStringLiteral("Cannot delete Root folder. Data integrity check failed."), false);
        co_return;
    }
    // Only a folder directly inside the backup root is ever deleted: an id that came from a stale status or a row
    // of another kind could name an export copy or the user's own folder.
    bool insideRoot = false;
    try {
        std::optional<QString> root;
        if (rootRow) {
            auto validating = driver->validate(rootRow->driveFileID);
            if (co_await std::move(validating))
                root = rootRow->driveFileID;
        }
        if (!root) {
            auto finding = driver->findBackupRootFolderID();
            root = co_await std::move(finding);
        }
        if (root) {
            auto checking = isChildOfRoot(driver, *folderID, *root);
            insideRoot = co_await std::move(checking);
        }
    } catch (...) {
        insideRoot = false;
    }
    if (!self)
        co_return;
    if (!insideRoot) {
        auto ending = endIfGone(folder, driver, *folderID);
        if (co_await std::move(ending) || !self)
            co_return;
        AppLogger::log(QStringLiteral("[Delete] Refusing to delete folder outside the backup root id=")
                + redactedForLog(*folderID),
            LogLevel::Warn);
        endDeletion(driveNotFoundText, false);
        co_return;
    }
    if (m_restoreDriver) {
        std::shared_ptr<RestoreDriver> restore = m_restoreDriver;
        bool inAppData = false;
        try {
            auto asking = restore->isInAppDataFolder(*folderID);
            inAppData = co_await std::move(asking);
        } catch (...) {
            inAppData = false;
        }
        if (!inAppData)
            AppLogger::log(QStringLiteral("[Delete] Warning: Folder not in app data folder (id=")
                    + redactedForLog(*folderID) + QStringLiteral("). Proceeding with delete as requested by user."),
                LogLevel::Warn);
    }
    std::exception_ptr failure;
    try {
        auto deleting = driver->deleteItem(*folderID);
        co_await std::move(deleting);
        store->removeMappingForDriveFileID(*folderID, true);
        auto purging = store->removeMappings(canonical, true);
        co_await std::move(purging);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            if (m_services.reports)
                m_services.reports().add(deletionReport(m_services.clock().now(), true, canonical,
                    QStringLiteral("Deleted remote folder ") + folderName(folder.path)));
        } catch (...) {
            AppLogger::log(QStringLiteral("[Delete] Failed saving deletion report: ") + describeCurrentException(),
                LogLevel::Error);
        }
        if (self)
            finishRemoteDeletion(folder);
        co_return;
    }
    const QString description = describeException(failure);
    AppLogger::log(
        QStringLiteral("[Delete] Error deleting remote folder: ") + redactedForLog(description), LogLevel::Error);
    if (isNotFound(failure)) {
        std::optional<bool> exists;
        try {
            auto validating = driver->validate(*folderID);
            exists = co_await std::move(validating);
        } catch (...) {
            AppLogger::log(QStringLiteral("[Delete] Not-found fallback skipped: validation failed (")
                    + redactedForLog(describeCurrentException()) + u')',
                LogLevel::Warn);
        }
        if (exists && !*exists) {
            store->removeMappingForDriveFileID(*folderID, true);
            try {
                auto purging = store->removeMappings(canonical, true);
                co_await std::move(purging);
            } catch (...) {
                // The folder is gone remotely; rows left behind no longer match anything.
            }
            if (self)
                finishDeletionOfMissingFolder(folder);
            co_return;
        }
    }
    if (m_services.reports)
        m_services.reports().add(deletionReport(m_services.clock().now(), false, canonical,
            QStringLiteral("Delete failed for ") + folderName(folder.path) + QStringLiteral(": ") + description));
    if (self)
        failRemoteDeletion(description);
}

QCoro::Task<bool> BackupViewModel::endIfGone(BackupItem folder, std::shared_ptr<BackupDriver> driver, QString folderID)
{
    QPointer<BackupViewModel> self(this);
    bool gone = false;
    try {
        auto validating = driver->validate(folderID);
        gone = !(co_await std::move(validating));
    } catch (...) {
        gone = isNotFound(std::current_exception());
    }
    if (!gone || !self)
        co_return gone;
    FileMappingStore* store = &m_services.mappings();
    store->removeMappingForDriveFileID(folderID, true);
    try {
        auto purging = store->removeMappings(FileMappingStore::canonicalPath(folder.path), true);
        co_await std::move(purging);
    } catch (...) {
        // The folder is gone remotely; rows left behind no longer match anything.
    }
    if (self)
        finishDeletionOfMissingFolder(folder);
    co_return true;
}

QCoro::Task<bool> BackupViewModel::isChildOfRoot(std::shared_ptr<BackupDriver> driver, QString folderID, QString root)
{
    std::shared_ptr<StorageDriver> storage = driver->storageDriver();
    if (!storage)
        co_return false;
    auto tokens = storage->tokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(tokens);
    if (!tokenProvider)
        co_return false;
    auto listing = storage->listChildren(root, tokenProvider);
    const QList<ProviderItem> children = co_await std::move(listing);
    for (const ProviderItem& child : children) {
        if (child.id == folderID && child.isFolder)
            co_return true;
    }
    co_return false;
}

void BackupViewModel::dropDeletedFolder(const BackupItem& folder)
{
    BookmarkManager::removeBookmark(folder.path, vaultUID(folder.persistenceKey));
    m_services.roots().unregisterPath(folder.path);
    removeListedItem(folder.id);
    if (m_selectedItemID == folder.id)
        setSelectedItemID(std::nullopt);
}

void BackupViewModel::finishRemoteDeletion(const BackupItem& folder)
{
    dropDeletedFolder(folder);
    endDeletion(QStringLiteral("Deleted remote folder ") + folderName(folder.path), true);
    refreshDriveStatus();
}

void BackupViewModel::finishDeletionOfMissingFolder(const BackupItem& folder)
{
    dropDeletedFolder(folder);
    endDeletion(QStringLiteral("Remote folder was already missing. Removed local backup entry for ")
            + folderName(folder.path) + u'.',
        true);
    refreshDriveStatus();
}

void BackupViewModel::failRemoteDeletion(const QString& description)
{
    endDeletion(QStringLiteral("Delete failed: ") + description, false);
}

void BackupViewModel::endDeletion(const QString& message, bool isSuccess)
{
    toast(message, isSuccess);
    setDeletingItemID(std::nullopt);
}

} // namespace tarnwick
