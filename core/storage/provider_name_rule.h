#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <QString>

namespace tarnwick {

// How a provider tells the names of one folder apart, the one rule every remote name of that provider is decided by.
// Google Drive keeps any two names apart (it even keeps equal names side by side). Dropbox and Box compare names
// without regard to letter case, so "README" and "readme", which Linux keeps as two files, are one remote name there.
// A letter stored decomposed and the same letter precomposed are one name everywhere.
class ProviderNameRule {
public:
    ProviderNameRule() = delete;

    // Whether two names that differ only in letter case are one name on the provider.
    static bool ignoresCase(StorageProviderIdentifier provider);
    // The form under which the provider compares `name`: two names are one remote name when their keys are equal.
    static QString key(StorageProviderIdentifier provider, const QString& name);
    static bool sameName(StorageProviderIdentifier provider, const QString& a, const QString& b);
};

} // namespace tarnwick
