#include "core/scheduler/backup_folder_selection.h"

#include "core/platform/shared_defaults.h"

namespace tarnwick {

QString BackupFolderSelection::activeVault(const SharedDefaults& defaults)
{
    const QString vault = defaults.stringValue(activeVaultKey);
    return vault.isEmpty() ? legacyVault : vault;
}

bool BackupFolderSelection::hasFolders(const QStringList& keys, const QString& vault)
{
    const QString prefix = bookmarkPrefix + vault + u':';
    const bool isLegacyVault = vault == legacyVault;
    for (const QString& key : keys) {
        if (key.startsWith(prefix))
            return true;
        if (isLegacyVault && key.startsWith(bookmarkPrefix) && key.count(u':') == 1)
            return true;
    }
    return false;
}

bool BackupFolderSelection::hasFolders(const SharedDefaults& defaults, const QString& vault)
{
    return hasFolders(defaults.keys(), vault);
}

bool BackupFolderSelection::activeVaultHasFolders(const SharedDefaults& defaults)
{
    return hasFolders(defaults, activeVault(defaults));
}

} // namespace tarnwick
