#include "app/engine/bookmarks/folders_left_behind.h"

#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/vaults/vault_uid.h"
#include "core/platform/shared_defaults.h"

#include <QFileInfo>

#include <algorithm>

namespace tarnwick {

FoldersLeftBehind FoldersLeftBehind::find(const SharedDefaults& defaults, const QString& activeVault)
{
    FoldersLeftBehind found;
    QList<std::optional<StorageProviderIdentifier>> providers;
    for (const QString& key : defaults.keys()) {
        const std::optional<BookmarkKey::Components> parsed = BookmarkKey::parse(key);
        if (!parsed)
            continue;
        if (BookmarkKey::belongsTo(key, activeVault))
            return {};
        const QString vault = parsed->vaultUID.value_or(VaultUID::legacyGoogle);
        if (!QFileInfo(parsed->path).isDir() || found.paths.contains(parsed->path))
            continue;
        found.paths.append(parsed->path);
        providers.append(vaultProvider(vault));
    }
    std::sort(found.paths.begin(), found.paths.end());
    if (!providers.isEmpty() && providers.count(providers.first()) == providers.size())
        found.provider = providers.first();
    return found;
}

QString FoldersLeftBehind::notice(StorageProviderIdentifier activeProvider) const
{
    if (paths.isEmpty())
        return {};
    const QString chosenFor = provider ? provider->displayName() : QStringLiteral("your other accounts");
    const QString subject = paths.size() == 1
        ? QStringLiteral("The folder chosen for %1 is").arg(chosenFor)
        : QStringLiteral("The %1 folders chosen for %2 are").arg(paths.size()).arg(chosenFor);
    return subject + QStringLiteral(" not backed up to your ") + activeProvider.displayName()
        + QStringLiteral(" account.");
}

} // namespace tarnwick
