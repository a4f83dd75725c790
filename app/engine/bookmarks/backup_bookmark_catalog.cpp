#include "app/engine/bookmarks/backup_bookmark_catalog.h"

#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "core/error.h"
#include "core/integer_range.h"
#include "core/platform/shared_defaults.h"

#include <QFileInfo>

#include <algorithm>

namespace tarnwick {

namespace {

std::optional<QString> textIn(SharedDefaults& store, const QString& key)
{
    const QVariant value = store.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QDateTime> secondsIn(SharedDefaults& store, const QString& key)
{
    const QVariant value = store.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: {
        // A number of milliseconds no integer can hold names no date.
        const std::optional<qint64> msecs = IntegerRange::rounded(value.toDouble() * 1000.0);
        if (!msecs)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QDateTime> dateIn(SharedDefaults& store, const QString& key)
{
    const QDateTime date = store.date(key);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QDateTime> lastBackup(SharedDefaults& store, const QString& canonical)
{
    const QString key = QStringLiteral("lastBackup:") + canonical;
    SharedDefaults& shared = BackupConstants::sharedDefaults();
    if (auto found = secondsIn(store, key))
        return found;
    if (auto found = secondsIn(shared, key))
        return found;
    if (auto found = dateIn(store, key))
        return found;
    return dateIn(shared, key);
}

} // namespace

QString storageProviderID(const QString& canonicalPath, const QString& vaultUID, SharedDefaults& defaults)
{
    SharedDefaults& shared = BackupConstants::sharedDefaults();
    const QString vaultKey = BookmarkKey::provider(vaultUID, canonicalPath);
    const QString legacyKey = BookmarkKey::legacyProvider(canonicalPath);
    for (SharedDefaults* store : { &defaults, &shared }) {
        if (auto found = textIn(*store, vaultKey))
            return *found;
    }
    for (SharedDefaults* store : { &defaults, &shared }) {
        if (auto found = textIn(*store, legacyKey))
            return *found;
    }
    return VaultManager::activeProvider().rawValue();
}

BackupBookmarkCatalogLoadResult loadBackupBookmarkCatalog(const QString& vaultUID, SharedDefaults& defaults)
{
    BackupBookmarkCatalogLoadResult result;
    for (const QString& key : VaultManager::bookmarkKeys(vaultUID, defaults)) {
        const QByteArray data = defaults.data(key);
        const std::optional<BookmarkKey::Components> components = BookmarkKey::parse(key);
        const QString keyVault
            = components && components->vaultUID && !components->vaultUID->isEmpty() ? *components->vaultUID : vaultUID;
        const std::optional<QString> keyPath = BookmarkManager::pathFromBookmarkKey(key);

        const auto add = [&](const QString& path, bool isMissing, bool needsAccessRenewal) {
            BackupItem item;
            item.id = QUuid::createUuid();
            item.bookmarkData = data;
            item.path = path;
            item.isMissing = isMissing;
            item.needsAccessRenewal = needsAccessRenewal;
            item.persistenceKey = key;
            item.storageProviderID = storageProviderID(FileMappingStore::canonicalPath(path), keyVault, defaults);
            result.items.append(item);
        };

        if (data.isEmpty()) {
            if (keyPath)
                add(*keyPath, false, true);
            continue;
        }
        FolderBookmark::Resolution resolution;
        try {
            resolution = FolderBookmark::resolve(data);
        } catch (const Error& error) {
            AppLogger::log(QStringLiteral("Error resolving bookmark for key ") + key + QStringLiteral(": ")
                    + error.description() + QStringLiteral(" — showing Restore access"),
                LogLevel::Warn);
            if (keyPath)
                add(*keyPath, false, true);
            continue;
        }
        if (resolution.isStale) {
            if (!BookmarkManager::saveBookmark(resolution.path, keyVault)) {
                AppLogger::log(
                    QStringLiteral("[BackupView] stale bookmark could not be refreshed for ") + resolution.path,
                    LogLevel::Warn);
                add(resolution.path, false, true);
                continue;
            }
            if (BookmarkKey::isLegacy(key))
                defaults.remove(key);
        }
        if (!FolderBookmark::startAccessing(resolution)) {
            AppLogger::log(
                QStringLiteral("[BackupView] could not start security scope for ") + resolution.path, LogLevel::Warn);
            add(resolution.path, false, true);
            continue;
        }
        const QString canonical = FileMappingStore::canonicalPath(resolution.path);
        if (QFileInfo(resolution.path).isDir()) {
            add(resolution.path, false, false);
            if (const std::optional<QDateTime> date = lastBackup(defaults, canonical))
                result.lastBackupDates.insert(canonical, *date);
            else
                result.lastBackupDates.remove(canonical);
        } else {
            AppLogger::log(
                QStringLiteral("[BackupView] bookmark target missing, marking as missing: ") + resolution.path,
                LogLevel::Warn);
            add(resolution.path, true, false);
        }
        FolderBookmark::stopAccessing(resolution.path);
    }
    std::stable_sort(result.items.begin(), result.items.end(),
        [](const BackupItem& a, const BackupItem& b) { return a.path < b.path; });
    return result;
}

} // namespace tarnwick
