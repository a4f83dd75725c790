#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace tarnwick {

class SharedDefaults;

// The store given, else the shared preferences (the standard ones for previews or without a container).
SharedDefaults& bookmarkDefaults(SharedDefaults* defaults);

// The folders of the vault whose bookmark is missing, unreadable or stale: the user must choose them again
// ("Restore Access"). Sorted. An empty vault stands for "google_drive_legacy".
QStringList restoreAccessFolderPaths(const QString& vaultUID, SharedDefaults* defaults = nullptr);
// The same folders in canonical form.
QSet<QString> restoreAccessFolderKeys(const QString& vaultUID, SharedDefaults* defaults = nullptr);

bool isLegacyBookmarkKey(const QString& key);

} // namespace tarnwick
