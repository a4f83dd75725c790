#include "app/engine/bookmarks/restore_access_folders.h"

#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/mapping/file_mapping_store.h"
#include "core/error.h"
#include "core/platform/shared_defaults.h"

#include <algorithm>

namespace tarnwick {

SharedDefaults& bookmarkDefaults(SharedDefaults* defaults)
{
    return defaults ? *defaults : BookmarkManager::defaults();
}

bool isLegacyBookmarkKey(const QString& key)
{
    return BookmarkKey::isLegacy(key);
}

QStringList restoreAccessFolderPaths(const QString& vaultUID, SharedDefaults* defaults)
{
    SharedDefaults& store = bookmarkDefaults(defaults);
    const QString vault = effectiveBookmarkVault(vaultUID);
    const QVariantMap all = store.dictionaryRepresentation();
    QStringList listed;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QString& key = it.key();
        if (!BookmarkKey::belongsTo(key, vault))
            continue;
        const std::optional<QString> path = BookmarkManager::pathFromBookmarkKey(key);
        const QByteArray data = it.value().typeId() == QMetaType::QByteArray ? it.value().toByteArray() : QByteArray();
        if (data.isEmpty()) {
            if (path)
                listed.append(*path);
            continue;
        }
        bool usable = false;
        try {
            const FolderBookmark::Resolution resolution = FolderBookmark::resolve(data);
            // A folder that is gone cannot be backed up either; like one whose bookmark no longer resolves, it is
            // chosen again.
            if (resolution.exists && !resolution.isStale && FolderBookmark::startAccessing(resolution)) {
                usable = true;
                FolderBookmark::stopAccessing(resolution.path);
            }
        } catch (const Error&) {
        }
        if (!usable)
            listed.append(path.value_or(key));
    }
    std::sort(listed.begin(), listed.end());
    return listed;
}

QSet<QString> restoreAccessFolderKeys(const QString& vaultUID, SharedDefaults* defaults)
{
    QSet<QString> keys;
    for (const QString& path : restoreAccessFolderPaths(vaultUID, defaults))
        keys.insert(FileMappingStore::canonicalPath(path));
    return keys;
}

} // namespace tarnwick
