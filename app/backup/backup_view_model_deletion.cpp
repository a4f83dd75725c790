/*
 * Deletes a backed-up folder from the active cloud provider and then drops its local traces:
 * mapping rows, bookmark, root registration, list entry and selection. performRemoteDeletion
 * checks that the folder's mapping row belongs to the active provider, resolves a backup driver if
 * none is cached, and branches to a Dropbox path or a shared Google Drive/Box path. Before
 * deleting, each path finds the remote folder id and refuses the backup root itself or anything
 * not directly under it. A folder that turns out to be already gone is treated as a successful
 * removal of the local entry. The outcomes reach the user through endDeletion, which shows a toast
 * and clears the deleting-item id; each coroutine rechecks a QPointer after suspending and stops
 * if the view model was destroyed meanwhile.
 */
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

// Maps a stored provider id to a name for messages; an unknown id is shown as it stands.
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
    // Checked first so a remote not-found is recognised without rethrowing; any other exception
    // type falls through to the catch-all and counts as not-found = false.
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

// The three zero counts and empty list describe a deletion, which transfers nothing; the report
// lists only the folder's canonical path.
BackupReport deletionReport(const QDateTime& now, bool success, const QString& canonicalPath, const QString& notes)
{
    return BackupReport(QUuid::createUuid(), now, success, 0, 0, 0, {}, { canonicalPath }, notes, false,
        ReportKind::deletion, std::nullopt, std::nullopt);
}

} // namespace

QCoro::Task<void> BackupViewModel::performRemoteDeletion(BackupItem folder)
{
    // The view model can be destroyed while this coroutine is suspended, so every resume checks
    // this pointer before touching members.
    QPointer<BackupViewModel> self(this);
    const QString canonical = FileMappingStore::canonicalPath(folder.path);
    const StorageProviderIdentifier provider = m_services.activeProvider();
    FileMappingStore* store = &m_services.mappings();
    auto looking = store->mappingAsync(canonical);
    const std::optional<FileMapping> row = co_await std::move(looking);
    if (!self)
        co_return;
    // A row without a provider id, or no row at all, passes; only a row naming a different
    // provider stops the delete here.
    if (row && row->providerID && *row->providerID != provider.rawValue()) {
        endDeletion(QStringLiteral("This folder was backed up to ") + providerDisplayName(*row->providerID)
                + QStringLiteral(". Switch back to that provider in Settings to delete it from the cloud, or use God "
                                 "Mode to remove the bookmark only."),
            false);
        co_return;
    }
    // The driver is resolved only once and cached; if resolution throws, it is only logged and
    // m_backupDriver stays empty, so the branch below ends with notFoundText.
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
    // The last field, the folder id, stays empty until findDropboxFolderID supplies it.
    RemoteDeletion deletion { folder, FileMappingStore::canonicalPath(folder.path), m_backupDriver,
        &m_services.mappings(), QString() };
    if (!deletion.driver) {
        endDeletion(notFoundText, false);
        co_return;
    }
    auto finding = findDropboxFolderID(deletion.canonicalPath);
    const std::optional<QString> folderID = co_await std::move(finding);
    if (!self)
        co_return;
    if (!folderID) {
        endDeletion(dropboxNotFoundText, false);
        co_return;
    }
    deletion.folderID = *folderID;
    try {
        // True means the deletion has already been ended: the folder is the root, sits outside it,
        // or was found gone.
        auto guarding = endUnlessInsideDropboxRoot(deletion);
        if (co_await std::move(guarding))
            co_return;
        auto deleting = deleteDropboxFolder(deletion);
        // True means the provider already reported the folder missing; the mappings were still
        // purged, so it ends as a missing-folder removal without a report.
        if (co_await std::move(deleting)) {
            if (self)
                finishDeletionOfMissingFolder(folder);
            co_return;
        }
        // Exceptions from the guard, the delete or the purge skip this success report and land in
        // the catch below.
        if (m_services.reports)
            m_services.reports().add(deletionReport(m_services.clock().now(), true, deletion.canonicalPath,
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

// The status names the folder when a refresh has seen it; otherwise the provider is asked.
QCoro::Task<std::optional<QString>> BackupViewModel::findDropboxFolderID(QString canonicalPath)
{
    const auto status = m_driveStatus.constFind(canonicalPath);
    if (status != m_driveStatus.constEnd() && status->driveFolderID)
        co_return status->driveFolderID;
    try {
        auto computing = computeProviderFolderStatus(canonicalPath);
        // Any failure of the status computation is treated as the folder not being found.
        co_return (co_await std::move(computing)).driveFolderID;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> BackupViewModel::endUnlessInsideDropboxRoot(RemoteDeletion deletion)
{
    QPointer<BackupViewModel> self(this);
    auto findingRoot = deletion.driver->findBackupRootFolderID();
    const std::optional<QString> root = co_await std::move(findingRoot);
    // Comparing ids before listing children ends a request for the root itself with its own
    // message.
    if (root && *root == deletion.folderID) {
        if (self)
            endDeletion(QStringLiteral("Cannot delete root backup folder."), false);
        co_return true;
    }
    bool insideRoot = false;
    // With no root found, insideRoot stays false and the folder is refused as outside the root.
    if (root) {
        auto checking = isChildOfRoot(deletion.driver, deletion.folderID, *root);
        insideRoot = co_await std::move(checking);
    }
    if (insideRoot)
        co_return false;
    // This can still end as success: if the folder is already gone remotely,
    // refuseFolderOutsideRoot removes the local entry instead of refusing.
    auto refusing = refuseFolderOutsideRoot(deletion, dropboxNotFoundText);
    co_await std::move(refusing);
    co_return true;
}

QCoro::Task<bool> BackupViewModel::deleteDropboxFolder(RemoteDeletion deletion)
{
    bool alreadyGone = false;
    try {
        auto deleting = deletion.driver->deleteItem(deletion.folderID);
        co_await std::move(deleting);
    } catch (...) {
        // Only a not-found is absorbed; any other error propagates to deleteDropboxBackup's catch
        // and no mappings are removed.
        if (!isNotFound(std::current_exception()))
            throw;
        alreadyGone = true;
    }
    // Rows are cleared both by remote id and by local path, so entries keyed either way disappear.
    deletion.store->removeMappingForDriveFileID(deletion.folderID, true);
    auto purging = deletion.store->removeMappings(deletion.canonicalPath, true);
    co_await std::move(purging);
    co_return alreadyGone;
}

QCoro::Task<void> BackupViewModel::deleteDriveOrBoxBackup(BackupItem folder)
{
    QPointer<BackupViewModel> self(this);
    RemoteDeletion deletion { folder, FileMappingStore::canonicalPath(folder.path), m_backupDriver,
        &m_services.mappings(), QString() };
    // A missing driver means performRemoteDeletion could not resolve one.
    if (!deletion.driver) {
        endDeletion(notFoundText, false);
        co_return;
    }
    auto finding = findBackedUpFolderID(deletion.canonicalPath, deletion.store);
    const std::optional<QString> folderID = co_await std::move(finding);
    if (!self)
        co_return;
    if (!folderID) {
        endDeletion(driveNotFoundText, false);
        co_return;
    }
    deletion.folderID = *folderID;
    auto fetching = fetchRootRow(deletion.store);
    const std::optional<FileMapping> rootRow = co_await std::move(fetching);
    if (!self)
        co_return;
    // An id equal to the stored root row's id is the backup root itself and is never deleted.
    if (rootRow && rootRow->driveFileID == deletion.folderID) {
        AppLogger::log(
            QStringLiteral("[Delete] Refusing to delete root Tarnwick folder id=") + redactedForLog(deletion.folderID),
            LogLevel::Warn);
        endDeletion(QStringLiteral("Cannot delete Root folder. Data integrity check failed."), false);
        co_return;
    }
    auto checking = isInsideBackupRoot(deletion, rootRow);
    const bool insideRoot = co_await std::move(checking);
    if (!self)
        co_return;
    if (!insideRoot) {
        auto refusing = refuseFolderOutsideRoot(deletion, driveNotFoundText);
        co_await std::move(refusing);
        co_return;
    }
    // Only logs; it never stops the delete.
    auto warning = warnIfOutsideAppData(deletion.folderID);
    co_await std::move(warning);
    // The error is stored and handled after the try block, because a coroutine may not co_await
    // inside a catch handler and endFailedDeletion must await.
    std::exception_ptr failure;
    try {
        auto deleting = deleteAndPurge(deletion);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Called without the self check; recordRemoteDeletion uses m_services, not UI state.
        recordRemoteDeletion(deletion);
        if (self)
            finishRemoteDeletion(folder);
        co_return;
    }
    auto failing = endFailedDeletion(deletion, failure);
    co_await std::move(failing);
}

// The status names the folder when a refresh has seen it; otherwise its folder row, then any row of its path.
QCoro::Task<std::optional<QString>> BackupViewModel::findBackedUpFolderID(
    QString canonicalPath, FileMappingStore* store)
{
    const auto status = m_driveStatus.constFind(canonicalPath);
    if (status != m_driveStatus.constEnd() && status->driveFolderID)
        co_return status->driveFolderID;
    auto lookingFolder = store->folderMappingAsync(canonicalPath);
    if (const auto row = co_await std::move(lookingFolder))
        co_return row->driveFileID;
    auto looking = store->mappingAsync(canonicalPath);
    if (const auto row = co_await std::move(looking))
        co_return row->driveFileID;
    co_return std::nullopt;
}

QCoro::Task<std::optional<FileMapping>> BackupViewModel::fetchRootRow(FileMappingStore* store)
{
    FileMappingDatabase* database = store->db();
    // Without a database there is no root row, and isInsideBackupRoot falls back to asking the
    // driver for the root.
    if (!database)
        co_return std::nullopt;
    const QString vault = m_services.activeVaultUID();
    const QString rootPath = FileMappingStore::canonicalPath(FileMapping::rootPseudoPath);
    // The fetch runs on the database's read queue; the lambda captures copies of vault and path
    // plus the raw database pointer.
    auto fetching = runAsync(database->readQueue(),
        [database, vault, rootPath] { return database->fetchMapping(vault, rootPath, std::nullopt, std::nullopt); });
    co_return co_await std::move(fetching);
}

// Only a folder directly inside the backup root is ever deleted: an id that came from a stale status or a row of
// another kind could name an export copy or the user's own folder.
QCoro::Task<bool> BackupViewModel::isInsideBackupRoot(RemoteDeletion deletion, std::optional<FileMapping> rootRow)
{
    try {
        std::optional<QString> root;
        // The stored root id is used only if the provider still confirms it; otherwise the
        // driver's own lookup is tried.
        if (rootRow) {
            auto validating = deletion.driver->validate(rootRow->driveFileID);
            if (co_await std::move(validating))
                root = rootRow->driveFileID;
        }
        if (!root) {
            auto finding = deletion.driver->findBackupRootFolderID();
            root = co_await std::move(finding);
        }
        if (!root)
            co_return false;
        auto checking = isChildOfRoot(deletion.driver, deletion.folderID, *root);
        co_return co_await std::move(checking);
    } catch (...) {
        // Any error while finding the root or listing it counts as outside the root, so a failed
        // check refuses the delete.
        co_return false;
    }
}

QCoro::Task<void> BackupViewModel::warnIfOutsideAppData(QString folderID)
{
    if (!m_restoreDriver)
        co_return;
    // Held in a local copy so the driver stays alive across the await even if the member is reset.
    std::shared_ptr<RestoreDriver> restore = m_restoreDriver;
    bool inAppData = false;
    try {
        auto asking = restore->isInAppDataFolder(folderID);
        inAppData = co_await std::move(asking);
    } catch (...) {
        // A failed check counts as outside app data and so produces the warning.
        inAppData = false;
    }
    if (!inAppData)
        AppLogger::log(QStringLiteral("[Delete] Warning: Folder not in app data folder (id=") + redactedForLog(folderID)
                + QStringLiteral("). Proceeding with delete as requested by user."),
            LogLevel::Warn);
}

QCoro::Task<void> BackupViewModel::deleteAndPurge(RemoteDeletion deletion)
{
    // If deleteItem throws, nothing after it runs and the mapping rows stay, so the failure path
    // can still decide what to purge.
    auto deleting = deletion.driver->deleteItem(deletion.folderID);
    co_await std::move(deleting);
    deletion.store->removeMappingForDriveFileID(deletion.folderID, true);
    auto purging = deletion.store->removeMappings(deletion.canonicalPath, true);
    co_await std::move(purging);
}

void BackupViewModel::recordRemoteDeletion(const RemoteDeletion& deletion)
{
    // A failed report write is only logged, so the user still sees the deletion as done.
    try {
        if (m_services.reports)
            m_services.reports().add(deletionReport(m_services.clock().now(), true, deletion.canonicalPath,
                QStringLiteral("Deleted remote folder ") + folderName(deletion.folder.path)));
    } catch (...) {
        AppLogger::log(
            QStringLiteral("[Delete] Failed saving deletion report: ") + describeCurrentException(), LogLevel::Error);
    }
}

// A not-found from the delete ends as already missing only when the provider confirms the folder is gone.
QCoro::Task<void> BackupViewModel::endFailedDeletion(RemoteDeletion deletion, std::exception_ptr failure)
{
    QPointer<BackupViewModel> self(this);
    const QString description = describeException(failure);
    AppLogger::log(
        QStringLiteral("[Delete] Error deleting remote folder: ") + redactedForLog(description), LogLevel::Error);
    // Example: the delete throws a 404 and validate returns false, so rows are purged and the
    // entry is removed as already missing; if validate returns true or throws, exists is not false
    // and the failure report below is written.
    if (isNotFound(failure)) {
        std::optional<bool> exists;
        try {
            auto validating = deletion.driver->validate(deletion.folderID);
            exists = co_await std::move(validating);
        } catch (...) {
            AppLogger::log(QStringLiteral("[Delete] Not-found fallback skipped: validation failed (")
                    + redactedForLog(describeCurrentException()) + u')',
                LogLevel::Warn);
        }
        if (exists && !*exists) {
            deletion.store->removeMappingForDriveFileID(deletion.folderID, true);
            try {
                auto purging = deletion.store->removeMappings(deletion.canonicalPath, true);
                co_await std::move(purging);
            } catch (...) {
                // The folder is gone remotely; rows left behind no longer match anything.
            }
            if (self)
                finishDeletionOfMissingFolder(deletion.folder);
            co_return;
        }
    }
    // Reached for errors other than not-found and for a not-found the provider did not confirm.
    if (m_services.reports)
        m_services.reports().add(deletionReport(m_services.clock().now(), false, deletion.canonicalPath,
            QStringLiteral("Delete failed for ") + folderName(deletion.folder.path) + QStringLiteral(": ")
                + description));
    if (self)
        failRemoteDeletion(description);
}

QCoro::Task<void> BackupViewModel::refuseFolderOutsideRoot(RemoteDeletion deletion, QString message)
{
    QPointer<BackupViewModel> self(this);
    auto ending = endIfGone(deletion.folder, deletion.driver, deletion.folderID);
    // If the folder was gone, endIfGone has already ended the deletion with success, so no refusal
    // is shown.
    if (co_await std::move(ending) || !self)
        co_return;
    AppLogger::log(QStringLiteral("[Delete] Refusing to delete folder outside the backup root id=")
            + redactedForLog(deletion.folderID),
        LogLevel::Warn);
    endDeletion(message, false);
}

QCoro::Task<bool> BackupViewModel::endIfGone(BackupItem folder, std::shared_ptr<BackupDriver> driver, QString folderID)
{
    QPointer<BackupViewModel> self(this);
    bool gone = false;
    try {
        auto validating = driver->validate(folderID);
        // validate returning false means gone; a thrown not-found also means gone, while any other
        // exception means not gone.
        gone = !(co_await std::move(validating));
    } catch (...) {
        gone = isNotFound(std::current_exception());
    }
    // Returns before touching members when the view model was destroyed, but still reports whether
    // the folder was gone.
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
    // No storage driver or token provider means the check cannot be made and the folder counts as
    // outside the root.
    if (!storage)
        co_return false;
    auto tokens = storage->tokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(tokens);
    if (!tokenProvider)
        co_return false;
    auto listing = storage->listChildren(root, tokenProvider);
    const QList<ProviderItem> children = co_await std::move(listing);
    // Only direct children of the root are listed, so a folder nested deeper, or a file with a
    // matching id, is not accepted.
    for (const ProviderItem& child : children) {
        if (child.id == folderID && child.isFolder)
            co_return true;
    }
    co_return false;
}

void BackupViewModel::dropDeletedFolder(const BackupItem& folder)
{
    // The bookmark is looked up under the vault derived from the item's persistence key.
    BookmarkManager::removeBookmark(folder.path, vaultUID(folder.persistenceKey));
    m_services.roots().unregisterPath(folder.path);
    removeListedItem(folder.id);
    // Clearing the selection keeps it from pointing at an item that has just been removed from the
    // list.
    if (m_selectedItemID == folder.id)
        setSelectedItemID(std::nullopt);
}

void BackupViewModel::finishRemoteDeletion(const BackupItem& folder)
{
    dropDeletedFolder(folder);
    endDeletion(QStringLiteral("Deleted remote folder ") + folderName(folder.path), true);
    // The refresh rebuilds m_driveStatus, so a later delete does not reuse the deleted folder's
    // id.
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
    // Clearing the deleting-item id is the step that marks the deletion as finished.
    setDeletingItemID(std::nullopt);
}

} // namespace tarnwick
