#include "app/engine/bookmarks/bookmark_manager.h"

#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/run_environment.h"
#include "core/error.h"
#include "core/platform/shared_defaults.h"

namespace tarnwick {

QString effectiveBookmarkVault(const QString& vaultUID)
{
    return vaultUID.isEmpty() ? VaultUID::legacyGoogle : vaultUID;
}

SharedDefaults& BookmarkManager::defaults()
{
    if (isRunningForPreviews())
        return SharedDefaults::standard();
    return BackupConstants::sharedDefaults();
}

std::optional<QString> BookmarkManager::pathFromBookmarkKey(const QString& key)
{
    const std::optional<BookmarkKey::Components> components = BookmarkKey::parse(key);
    if (!components)
        return std::nullopt;
    return components->path;
}

bool BookmarkManager::saveBookmark(const QString& folderPath, const QString& vaultUID)
{
    const QString canonical = FileMappingStore::canonicalPath(folderPath);
    const QString vault = effectiveBookmarkVault(vaultUID);
    QByteArray data;
    try {
        data = FolderBookmark::create(canonical);
    } catch (const Error& error) {
        AppLogger::log(QStringLiteral("[BookmarkManager] failed to create bookmark for ") + canonical
                + QStringLiteral(": ") + error.description(),
            LogLevel::Error);
        return false;
    }
    defaults().setValue(BookmarkKey::bookmark(vault, canonical), data);
    AppLogger::log(QStringLiteral("[BookmarkManager] saved bookmark for ") + canonical + QStringLiteral(" (vault: ")
            + vault + u')',
        LogLevel::Info);
    return true;
}

void BookmarkManager::removeBookmark(const QString& path, const QString& vaultUID)
{
    const QString canonical = FileMappingStore::canonicalPath(path);
    const QString vault = effectiveBookmarkVault(vaultUID);
    defaults().remove(BookmarkKey::bookmark(vault, canonical));
    AppLogger::log(QStringLiteral("[BookmarkManager] removed bookmark for ") + canonical + QStringLiteral(" (vault: ")
            + vault + u')',
        LogLevel::Debug);
}

void BookmarkManager::removeBookmarkForKey(const QString& key)
{
    defaults().remove(key);
    AppLogger::log(QStringLiteral("[BookmarkManager] removed bookmark for key ") + key, LogLevel::Debug);
}

} // namespace tarnwick
