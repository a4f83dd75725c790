#pragma once

#include "app/engine/bookmarks/backup_item.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace tarnwick {

class SharedDefaults;

struct BackupBookmarkCatalogLoadResult {
    // Sorted by path.
    QList<BackupItem> items;
    // Canonical folder path → its last backup.
    QHash<QString, QDateTime> lastBackupDates;
};

// The backup screen's folder list for one vault, built from its bookmarks in `defaults`: usable folders, folders
// that are gone, and folders whose access must be renewed. A stale bookmark whose folder is still usable is made
// again on the way.
BackupBookmarkCatalogLoadResult loadBackupBookmarkCatalog(const QString& vaultUID, SharedDefaults& defaults);

// The provider raw value recorded for a folder ("bookmarkProvider:" keys in `defaults`, then in the shared
// preferences, vault form before legacy form); the active provider's when none is recorded.
QString storageProviderID(const QString& canonicalPath, const QString& vaultUID, SharedDefaults& defaults);

} // namespace tarnwick
