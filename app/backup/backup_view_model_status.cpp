/*
 * Refreshes each listed folder's backed-up status against the active cloud provider.
 * refreshDriveStatus applies the gates (one refresh at a time, a cooldown and Google sign-in) and
 * starts refreshStatus without awaiting it. refreshStatus finds the backup root for Google Drive
 * and starts one refreshFolder per folder; a shared semaphore limits how many run at once, and a
 * shared hash collects their results. Each folder's status comes from computeDriveFolderStatus or
 * computeProviderFolderStatus. Both first try the remote ID in the folder's mapping row if the
 * driver confirms it, and otherwise search by folder name under the backup root. The results are
 * merged in one batch, and finishStatusRefresh clears the busy flags and stamps the time the
 * cooldown counts from.
 */
#include "app/backup/backup_view_model.h"

#include "app/backup/backup_log_text.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/concurrency/async_semaphore.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/run_async.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/error.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace tarnwick {

namespace {

// Log prefixes for one provider, chosen once per refresh and per folder lookup.
struct StatusTexts {
    QString batch;
    QString failure;
    QString computeError;
};

StatusTexts statusTexts(StorageProviderIdentifier provider)
{
    switch (provider.value()) {
    case StorageProviderIdentifier::dropbox:
        return { QStringLiteral("[BackupStatus] Dropbox applying batch update for "),
            QStringLiteral("[BackupStatus] Dropbox refresh failed: "),
            QStringLiteral("[BackupStatus] Dropbox compute error: ") };
    case StorageProviderIdentifier::box:
        return { QStringLiteral("[BackupStatus] Box applying batch update for "),
            QStringLiteral("[BackupStatus] Box refresh failed: "),
            QStringLiteral("[BackupStatus] Box compute error: ") };
    // Google Drive, and any value not listed here, gets the provider-neutral texts below.
    case StorageProviderIdentifier::googleDrive:
        break;
    }
    return { QStringLiteral("[BackupStatus] Applying batch update for "),
        QStringLiteral("[BackupStatus] Refresh failed: "), QStringLiteral("[BackupStatus] compute error: ") };
}

// A row of the active vault with exactly these keys; a missing database or a failed read is no row.
QCoro::Task<std::optional<FileMapping>> fetchRow(FileMappingStore* store, QString vaultUID, QString canonicalPath,
    std::optional<QString> relativeTo, std::optional<QString> rootID)
{
    FileMappingDatabase* database = store->db();
    if (!database)
        co_return std::nullopt;
    // The read runs on the database's read queue, and the coroutine resumes with its result.
    auto fetching = runAsync(database->readQueue(), [database, vaultUID, canonicalPath, relativeTo, rootID] {
        return database->fetchMapping(vaultUID, canonicalPath, relativeTo, rootID);
    });
    co_return co_await std::move(fetching);
}

} // namespace

void BackupViewModel::refreshDriveStatus()
{
    // A call made while a refresh is running is dropped, not queued.
    if (m_isRefreshInProgress)
        return;
    const QDateTime now = m_services.clock().now();
    // The cooldown counts from the last finished refresh. A call refreshCooldownMs − 1 ms after it
    // returns, and one at refreshCooldownMs goes ahead. Before the first refresh the time is
    // invalid, so the first call is never held back.
    if (m_lastRefreshTime.isValid() && m_lastRefreshTime.msecsTo(now) < refreshCooldownMs)
        return;
    const StorageProviderIdentifier provider = m_services.activeProvider();
    // A snapshot of the list, so changes made while the refresh runs do not affect it.
    const QList<BackupItem> items = m_backupItems;
    setIsCheckingDriveStatus(true);
    m_isRefreshInProgress = true;
    if (provider == StorageProviderIdentifier::googleDrive
        && !(m_services.isGoogleSignedIn && m_services.isGoogleSignedIn())) {
        QTimer::singleShot(0, this, [this] { abandonStatusRefresh(); });
        return;
    }
    AppExceptionBarrier::detach(
        refreshStatus(provider, items), QStringLiteral("[BackupStatus]"), QStringLiteral("status refresh"));
}

QCoro::Task<void> BackupViewModel::refreshStatus(StorageProviderIdentifier provider, QList<BackupItem> items)
{
    // Becomes null if the view model is destroyed while this coroutine is suspended. After every
    // await, members are used only while it is non-null.
    QPointer<BackupViewModel> self(this);
    const StatusTexts texts = statusTexts(provider);
    std::optional<QString> rootFolderID;
    if (provider == StorageProviderIdentifier::googleDrive) {
        try {
            auto resolving = resolveDriveRootFolderID();
            rootFolderID = co_await std::move(resolving);
        } catch (...) {
            // A root that cannot be resolved ends the whole refresh with no results applied, but
            // it still starts the cooldown.
            AppLogger::log(texts.failure + redactedForLog(describeCurrentException()), LogLevel::Warn);
            if (self)
                finishStatusRefresh();
            co_return;
        }
    } else if (!m_backupDriver) {
        finishStatusRefresh();
        co_return;
    }
    if (!self)
        co_return;
    // At most refreshConcurrency folders go past the gate at once, and every lookup writes into
    // the same result hash.
    auto gate = std::make_shared<AsyncSemaphore>(refreshConcurrency);
    auto results = std::make_shared<QHash<QString, DriveBackedUpStatus>>();
    // Coroutines start at once and run up to their first wait, so all lookups are under way before the first await.
    std::vector<QCoro::Task<void>> lookups;
    for (const BackupItem& folder : items)
        lookups.push_back(refreshFolder(provider, folder, rootFolderID, gate, results));
    for (QCoro::Task<void>& lookup : lookups)
        co_await std::move(lookup);
    // The count is of folders that produced a status, which can be fewer than the items.
    AppLogger::log(texts.batch + QString::number(results->size()) + QStringLiteral(" folders"), LogLevel::Info);
    if (!self)
        co_return;
    // Merges into the existing map, so folders that failed this time keep their previous status.
    applyStatusBatch(*results);
    finishStatusRefresh();
}

QCoro::Task<void> BackupViewModel::refreshFolder(StorageProviderIdentifier provider, BackupItem folder,
    std::optional<QString> rootFolderID, std::shared_ptr<AsyncSemaphore> gate,
    std::shared_ptr<QHash<QString, DriveBackedUpStatus>> results)
{
    QPointer<BackupViewModel> self(this);
    const StatusTexts texts = statusTexts(provider);
    // Every path after this wait must signal the gate exactly once; otherwise folders still
    // waiting would never proceed.
    auto waiting = gate->wait();
    co_await std::move(waiting);
    FolderBookmark::Resolution resolution;
    try {
        // The status is keyed by the canonical form of the resolved bookmark path, not by the
        // listed path.
        resolution = FolderBookmark::resolve(folder.bookmarkData);
    } catch (...) {
        AppLogger::log(texts.computeError + redactedForLog(describeCurrentException()), LogLevel::Warn);
        gate->signal();
        co_return;
    }
    if (!FolderBookmark::startAccessing(resolution)) {
        gate->signal();
        co_return;
    }
    const QString key = FileMappingStore::canonicalPath(resolution.path);
    try {
        // Thrown rather than returned, so the catch below still stops access and logs.
        if (!self)
            throw Error(QStringLiteral("Tarnwick"), 0, QStringLiteral("View model gone"));
        DriveBackedUpStatus status;
        if (provider == StorageProviderIdentifier::googleDrive) {
            auto computing = computeDriveFolderStatus(key, rootFolderID);
            status = co_await std::move(computing);
        } else {
            auto computing = computeProviderFolderStatus(key);
            status = co_await std::move(computing);
        }
        results->insert(key, status);
        FolderBookmark::stopAccessing(resolution.path);
    } catch (...) {
        FolderBookmark::stopAccessing(resolution.path);
        AppLogger::log(texts.computeError + redactedForLog(describeCurrentException()), LogLevel::Warn);
    }
    // This signal is reached after both the success path and the catch.
    gate->signal();
}

QCoro::Task<std::optional<QString>> BackupViewModel::resolveDriveRootFolderID()
{
    // Looks up the row stored for the root pseudo-path in the active vault. Its remote ID is used
    // if the driver confirms it, otherwise the driver searches for the backup root. Errors from
    // that search reach refreshStatus's catch.
    QPointer<BackupViewModel> self(this);
    FileMappingStore* store = &m_services.mappings();
    const QString vault = m_services.activeVaultUID();
    auto fetching = fetchRow(
        store, vault, FileMappingStore::canonicalPath(FileMapping::rootPseudoPath), std::nullopt, std::nullopt);
    const std::optional<FileMapping> row = co_await std::move(fetching);
    if (!self)
        co_return std::nullopt;
    if (row && m_backupDriver) {
        // A local copy keeps the driver alive across the await even if the member is replaced
        // meanwhile.
        std::shared_ptr<BackupDriver> driver = m_backupDriver;
        try {
            auto validating = driver->validate(row->driveFileID);
            if (co_await std::move(validating))
                co_return row->driveFileID;
        } catch (...) {
            // A root that cannot be confirmed is looked for by name instead.
        }
    }
    if (!self || !m_backupDriver)
        co_return std::nullopt;
    std::shared_ptr<BackupDriver> driver = m_backupDriver;
    auto finding = driver->findBackupRootFolderID();
    co_return co_await std::move(finding);
}

QCoro::Task<DriveBackedUpStatus> BackupViewModel::computeDriveFolderStatus(
    QString canonicalPath, std::optional<QString> rootFolderID)
{
    QPointer<BackupViewModel> self(this);
    // Without a backup root no folder can be found, so the folder counts as not backed up.
    if (!rootFolderID)
        co_return DriveBackedUpStatus();
    FileMappingStore* store = &m_services.mappings();
    const QString canonical = FileMappingStore::canonicalPath(canonicalPath);
    // The folder's row is registered relative to itself and under the backup root.
    auto fetching = fetchRow(store, m_services.activeVaultUID(), canonical, canonical, rootFolderID);
    const std::optional<FileMapping> row = co_await std::move(fetching);
    std::optional<QString> folderID;
    if (row && self && m_backupDriver) {
        std::shared_ptr<BackupDriver> driver = m_backupDriver;
        try {
            auto validating = driver->validate(row->driveFileID);
            if (co_await std::move(validating))
                folderID = row->driveFileID;
        } catch (...) {
            // Unconfirmed: the name search decides.
        }
    }
    // The restore side's driver when there is one, else the backup side's: both wrap the same provider driver.
    auto storageNow = [this]() -> std::shared_ptr<StorageDriver> {
        if (m_restoreDriver)
            return m_restoreDriver->storageDriver();
        return m_backupDriver ? m_backupDriver->storageDriver() : nullptr;
    };
    // Without a storage driver, or below without a token provider, a confirmed ID still gives a
    // status that names the remote folder but is not backed up.
    std::shared_ptr<StorageDriver> storage = self ? storageNow() : nullptr;
    if (!storage)
        co_return folderID ? DriveBackedUpStatus { false, folderID, 0, std::nullopt } : DriveBackedUpStatus();
    std::shared_ptr<TokenProvider> tokenProvider;
    try {
        auto tokens = storage->tokenProvider();
        tokenProvider = co_await std::move(tokens);
    } catch (...) {
        tokenProvider.reset();
    }
    if (!tokenProvider)
        co_return folderID ? DriveBackedUpStatus { false, folderID, 0, std::nullopt } : DriveBackedUpStatus();
    if (!folderID) {
        // Only the backup root's own children count: a folder of the same name elsewhere in the account (an export
        // copy, the user's own folder) is not this folder's backup and must never be offered for deletion.
        try {
            auto finding = storage->findFolder(QFileInfo(canonical).fileName(), rootFolderID, tokenProvider);
            folderID = co_await std::move(finding);
        } catch (...) {
            co_return DriveBackedUpStatus();
        }
        if (!folderID)
            co_return DriveBackedUpStatus();
    }
    // An empty folder, or one whose listing fails, keeps its ID but counts as not backed up with 0
    // children.
    DriveBackedUpStatus found;
    found.driveFolderID = folderID;
    try {
        auto listing = storage->listChildren(*folderID, tokenProvider);
        const QList<ProviderItem> children = co_await std::move(listing);
        found.childCount = children.size();
        found.isBackedUp = !children.isEmpty();
    } catch (...) {
        // Listed nothing: not backed up as far as this refresh can tell.
    }
    co_return found;
}

// Unlike the Drive path, errors from tokens, the root search, validation, the name search or the
// listing are not caught here. They reach refreshFolder, which logs them and leaves the folder out
// of the batch.
QCoro::Task<DriveBackedUpStatus> BackupViewModel::computeProviderFolderStatus(QString canonicalPath)
{
    QPointer<BackupViewModel> self(this);
    std::shared_ptr<BackupDriver> driver = m_backupDriver;
    if (!driver)
        co_return DriveBackedUpStatus();
    FileMappingStore* store = &m_services.mappings();
    const QString vault = m_services.activeVaultUID();
    std::shared_ptr<StorageDriver> storage = driver->storageDriver();
    auto tokens = storage->tokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(tokens);
    if (!tokenProvider)
        co_return DriveBackedUpStatus();
    auto findingRoot = driver->findBackupRootFolderID();
    const std::optional<QString> root = co_await std::move(findingRoot);
    if (!root)
        co_return DriveBackedUpStatus();
    // The folder's own row names its remote folder; two folders with the same name never share one.
    auto fetching = fetchRow(store, vault, canonicalPath, canonicalPath, root);
    const std::optional<FileMapping> own = co_await std::move(fetching);
    std::optional<QString> folderID;
    if (own) {
        auto validating = driver->validate(own->driveFileID);
        if (co_await std::move(validating))
            folderID = own->driveFileID;
    }
    if (!folderID) {
        auto finding = storage->findFolder(QFileInfo(canonicalPath).fileName(), root, tokenProvider);
        folderID = co_await std::move(finding);
        if (!folderID)
            co_return DriveBackedUpStatus();
        // A folder of that name that another local folder's row claims is that folder's backup, not this one's.
        auto claiming = store->mappingAsyncForDriveFileID(*folderID);
        const std::optional<FileMapping> claimant = co_await std::move(claiming);
        // For example, local "/a/Photos" and "/b/Photos": if the remote "Photos" belongs to the
        // row of /a/Photos, then /b/Photos gets an empty status.
        if (claimant && claimant->isFolder && claimant->canonicalPath != canonicalPath)
            co_return DriveBackedUpStatus();
    }
    auto listing = storage->listChildren(*folderID, tokenProvider);
    const QList<ProviderItem> children = co_await std::move(listing);
    DriveBackedUpStatus found;
    // Any folder found counts as backed up here, even with zero children.
    found.isBackedUp = true;
    found.driveFolderID = folderID;
    found.childCount = children.size();
    co_return found;
}

void BackupViewModel::applyStatusBatch(const QHash<QString, DriveBackedUpStatus>& results)
{
    // Each result replaces the stored status for its path. The revision goes up once per batch,
    // even an empty one.
    for (auto it = results.cbegin(); it != results.cend(); ++it)
        m_driveStatus.insert(it.key(), it.value());
    ++m_statusRevision;
    Q_EMIT backedUpStateChanged();
}

void BackupViewModel::finishStatusRefresh()
{
    setIsCheckingDriveStatus(false);
    m_isRefreshInProgress = false;
    // Only a refresh that finishes stamps this time; abandonStatusRefresh leaves it alone, so a
    // refresh abandoned for sign-in can be retried at once.
    m_lastRefreshTime = m_services.clock().now();
}

void BackupViewModel::abandonStatusRefresh()
{
    setIsCheckingDriveStatus(false);
    m_isRefreshInProgress = false;
}

} // namespace tarnwick
