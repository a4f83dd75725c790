#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <QStringList>

#include <optional>

namespace tarnwick {

class SharedDefaults;

// The folders this computer backs up to its other accounts while the active account has none chosen: after a
// switch of account they are no longer backed up, and the backup screen says so and offers to add them.
struct FoldersLeftBehind {
    // Existing folders, sorted, each once.
    QStringList paths;
    // The provider of the accounts they were chosen for, when they all share one.
    std::optional<StorageProviderIdentifier> provider;

    // Nothing when the active vault has folders of its own or no other vault has any.
    static FoldersLeftBehind find(const SharedDefaults& defaults, const QString& activeVault);
    // "The folders chosen for Google Drive are not backed up to your Dropbox account.", or empty without folders.
    QString notice(StorageProviderIdentifier activeProvider) const;
};

} // namespace tarnwick
