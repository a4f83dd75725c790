/*
 * Manages the backup view model's folder list: adding folders the user picks, restoring lost
 * access, removing folders normally or by force, and recording when a folder was last backed up.
 * Each listed folder is a saved bookmark under a vault UID, a registered root path and a provider
 * key in the preferences, and removal undoes these before the list is reloaded or edited. A folder
 * whose persistence key carries a vault UID uses that vault, otherwise the active one. A one-time
 * migration turns the old array of bookmark blobs into per-vault bookmarks under the legacy vault
 * UID. Preference writes go to the services' defaults and also to the app-group store, or the
 * standard one when there is no container.
 */
#include "app/backup/backup_view_model.h"

#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/roots/backup_root_registry.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "app/services/messages/global_message_manager.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/storage_provider_identifier.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace tarnwick {

namespace {

// Key of the old array of bookmark blobs; migrateLegacyBookmarks reads it and deletes it once it
// has been processed.
const QString legacyArrayKey = QStringLiteral("bookmarkDataArray");

QString folderName(const QString& path)
{
    // Last path component only: "/data/Photos" gives "Photos". Used for toasts, messages and the
    // name search of the status refresh.
    return QFileInfo(path).fileName();
}

// The shared preferences as they are on disk now, the standard ones when there is no container.
SharedDefaults& freshAppGroupDefaults()
{
    // The app group store is looked up again on every call instead of being kept, and the standard
    // store is used whenever it is null.
    SharedDefaults* appGroup = SharedDefaults::appGroup();
    return appGroup ? *appGroup : SharedDefaults::standard();
}

} // namespace

void BackupViewModel::migrateLegacyBookmarks()
{
    SharedDefaults& defaults = freshAppGroupDefaults();
    if (!defaults.contains(legacyArrayKey))
        return;
    const QVariantList blobs = defaults.array(legacyArrayKey);
    // If any entry is not a byte array, the whole migration stops and the key stays untouched, so
    // nothing is migrated or deleted.
    for (const QVariant& blob : blobs) {
        if (blob.typeId() != QMetaType::QByteArray)
            return;
    }
    // An empty array also returns early, which leaves the key in place.
    if (blobs.isEmpty())
        return;
    AppLogger::log(QStringLiteral("[BackupViewModel] Migrating %1 legacy bookmarks to App Group...").arg(blobs.size()),
        LogLevel::Info);
    // Each blob is resolved on its own: a blob that fails is only logged and the rest still
    // migrate. The key is removed afterwards anyway, so failed blobs are not retried.
    for (const QVariant& blob : blobs) {
        try {
            const FolderBookmark::Resolution resolved = FolderBookmark::resolve(blob.toByteArray());
            m_services.saveBookmark(resolved.path, FileMapping::legacyVaultUID);
        } catch (...) {
            AppLogger::log(QStringLiteral("[BackupViewModel] Failed to resolve legacy bookmark during migration: ")
                    + describeCurrentException(),
                LogLevel::Warn);
        }
    }
    freshAppGroupDefaults().remove(legacyArrayKey);
    AppLogger::log(QStringLiteral("[BackupViewModel] Legacy migration complete."), LogLevel::Info);
}

// The vault UID comes from the parsed persistence key when it has a non-empty one. With no key, a
// key that does not parse, or an empty vault UID, the active vault is used.
QString BackupViewModel::vaultUID(const std::optional<QString>& bookmarkKey) const
{
    if (bookmarkKey) {
        const auto parsed = BookmarkKey::parse(*bookmarkKey);
        if (parsed && parsed->vaultUID && !parsed->vaultUID->isEmpty())
            return *parsed->vaultUID;
    }
    return m_services.activeVaultUID();
}

void BackupViewModel::chooseFoldersToAdd()
{
    // Each chosen path goes through addFolder on its own, so a blocked or failing path does not
    // stop the others.
    const QStringList chosen = m_services.chooseFoldersToAdd();
    for (const QString& path : chosen)
        addFolder(path);
}

void BackupViewModel::addFolder(const QString& path)
{
    // Only these two exact strings are refused as whole-disk choices; every other path, including
    // other volume roots, goes on.
    if (path == QLatin1String("/") || path == QLatin1String("/.nofollow")) {
        AppLogger::log(QStringLiteral("[BackupView] Blocked root volume selection: ") + path, LogLevel::Warn);
        toast(QStringLiteral("Please target specific folders rather than the entire disk."), false);
        return;
    }
    const QString vault = m_services.activeVaultUID();
    // The bookmark is saved first. If that fails, nothing is registered and the user sees no
    // toast, only a log entry.
    if (!m_services.saveBookmark(path, vault)) {
        AppLogger::log(QStringLiteral("[BackupView] failed to save canonical bookmark for ") + path, LogLevel::Error);
        return;
    }
    m_services.roots().registerPath(path);
    const QString canonical = FileMappingStore::canonicalPath(path);
    // Records the provider that was active when the folder was added, keyed by active vault and
    // canonical path. removeProviderKeys clears it again on removal.
    m_services.defaults().setValue(BookmarkKey::provider(vault, canonical), m_services.activeProvider().rawValue());
    reloadFolders();
}

void BackupViewModel::restoreAccess(const QString& itemID)
{
    const auto found = item(itemID);
    if (!found)
        return;
    const auto picked = m_services.chooseFolderForRestoreAccess();
    if (!picked)
        return;
    const QString name = folderName(found->path);
    // The replacement must be the same folder by canonical path, so a differently spelled path to
    // the same place is accepted.
    if (FileMappingStore::canonicalPath(found->path) != FileMappingStore::canonicalPath(*picked)) {
        toast(QStringLiteral("Please select the same folder: ") + name, false);
        return;
    }
    // The bookmark goes to the folder's own vault, taken from its key, which need not be the
    // active vault.
    if (!m_services.saveBookmark(*picked, vaultUID(found->persistenceKey))) {
        toast(QStringLiteral("Could not save folder access. Try again."), false);
        return;
    }
    m_services.roots().registerPath(*picked);
    reloadFolders();
    toast(QStringLiteral("Access restored for ") + name, true);
}

void BackupViewModel::removeProviderKeys(const QString& canonicalPath, const QString& vault)
{
    // Both the vault-scoped key and the older vault-less key for the path are removed, from both
    // stores.
    const QString vaultKey = BookmarkKey::provider(vault, canonicalPath);
    const QString legacyKey = BookmarkKey::legacyProvider(canonicalPath);
    for (SharedDefaults* defaults : { &freshAppGroupDefaults(), &m_services.defaults() }) {
        defaults->remove(vaultKey);
        defaults->remove(legacyKey);
    }
}

void BackupViewModel::removeBookmarkOf(const BackupItem& folder)
{
    // With a persistence key, the bookmark is removed by that exact key. Without one, it is found
    // by path in the active vault.
    if (folder.persistenceKey) {
        freshAppGroupDefaults().remove(*folder.persistenceKey);
        m_services.defaults().remove(*folder.persistenceKey);
        BookmarkManager::removeBookmarkForKey(*folder.persistenceKey);
    } else {
        BookmarkManager::removeBookmark(folder.path, m_services.activeVaultUID());
    }
}

void BackupViewModel::removeSelectedFolder()
{
    if (!m_selectedItemID)
        return;
    const auto found = item(m_selectedItemID->toString(QUuid::WithoutBraces));
    if (!found)
        return;
    // The canonical path is taken before anything is removed, because later steps key on it.
    const QString canonical = FileMappingStore::canonicalPath(found->path);
    removeBookmarkOf(*found);
    removeProviderKeys(canonical, vaultUID(found->persistenceKey));
    // The root is unregistered by the listed path, as addFolder registered it, not by the
    // canonical path.
    m_services.roots().unregisterPath(found->path);
    reloadFolders();
    setSelectedItemID(std::nullopt);
}

void BackupViewModel::forceRemove(const QString& itemID)
{
    const auto found = item(itemID);
    if (!found)
        return;
    // A copy, so the later steps keep a value of their own after the entry leaves m_backupItems.
    const BackupItem folder = *found;
    setDeletingItemID(folder.id);
    const QString canonical = FileMappingStore::canonicalPath(folder.path);
    AppLogger::log(
        QStringLiteral("Force Removing item: ") + folder.path + QStringLiteral(" (canonical: ") + canonical + u')',
        LogLevel::Warn);
    removeProviderKeys(canonical, vaultUID(folder.persistenceKey));
    // The entry is taken out of the list directly instead of reloading, so it disappears even if
    // its bookmark or mappings are still present.
    removeListedItem(folder.id);
    FileMappingStore& store = m_services.mappings();
    // The folder's own row is removed right away. The detached purge below then removes every
    // mapping under the path without being awaited.
    store.removeMapping(canonical, std::nullopt, std::nullopt, false);
    // The store pointer and the path are taken by value as parameters, so the coroutine does not
    // refer to locals of forceRemove after it returns.
    auto purge = [](FileMappingStore* mappings, QString path) -> QCoro::Task<void> {
        try {
            auto removing = mappings->removeMappings(path, false);
            co_await std::move(removing);
        } catch (...) {
            // The folder leaves the list all the same; rows left behind are harmless and are replaced on a re-add.
        }
    };
    AppExceptionBarrier::detach(purge(&store, canonical), QStringLiteral("[BackupViewModel]"), QStringLiteral("purge"));
    setDriveStatus(canonical, std::nullopt);
    m_services.roots().unregisterPath(folder.path);
    removeBookmarkOf(folder);
    // The deleting marker covers only these synchronous steps; it is cleared before the purge has
    // finished.
    setDeletingItemID(std::nullopt);
    const QString name = folderName(folder.path);
    // The message is shown on the next event-loop turn, with the manager as context object. The
    // name is captured by value because the locals are gone by then.
    QTimer::singleShot(0, &GlobalMessageManager::shared(),
        [name] { GlobalMessageManager::shared().show(QStringLiteral("Forced removal of ") + name, true, 2.0); });
}

void BackupViewModel::removeListedItem(const QUuid& id)
{
    // A copy is edited and then handed to the setter. When no entry has the id, the setter is not
    // called at all.
    QList<BackupItem> remaining = m_backupItems;
    const auto found
        = std::find_if(remaining.begin(), remaining.end(), [&id](const BackupItem& listed) { return listed.id == id; });
    if (found == remaining.end())
        return;
    remaining.erase(found);
    setBackupItems(std::move(remaining));
}

void BackupViewModel::deleteRemoteBackup(const QString& itemID)
{
    const auto found = item(itemID);
    if (!found)
        return;
    // The deleting marker stays set here; performRemoteDeletion carries on from this point.
    setDeletingItemID(found->id);
    AppExceptionBarrier::detach(
        performRemoteDeletion(*found), QStringLiteral("[Delete]"), QStringLiteral("remote deletion"));
}

void BackupViewModel::recordLastBackup(
    const QString& canonicalPath, const QDateTime& date, const std::optional<FileMapping>& row)
{
    m_lastBackupDates.insert(canonicalPath, date);
    const QString key = QStringLiteral("lastBackup:") + canonicalPath;
    // Seconds since the epoch as a double: 1700000000500 ms is stored as 1700000000.5.
    const double seconds = double(date.toMSecsSinceEpoch()) / 1000.0;
    m_services.defaults().setValue(key, seconds);
    freshAppGroupDefaults().setValue(key, seconds);
    // Only a mapping row updates the drive status. It marks the folder backed up under the row's
    // remote ID, keeps the previous child count (0 if there is none) and uses the local clock's
    // now as the remote modification time.
    if (row) {
        const auto previous = m_driveStatus.constFind(canonicalPath);
        DriveBackedUpStatus status;
        status.isBackedUp = true;
        status.driveFolderID = row->driveFileID;
        status.childCount = previous == m_driveStatus.constEnd() ? 0 : previous->childCount;
        status.lastRemoteModified = m_services.clock().now();
        setDriveStatus(canonicalPath, status);
    }
    Q_EMIT backedUpStateChanged();
}

} // namespace tarnwick
