#pragma once

#include "core/storage/provider_item.h"
#include "core/storage/storage_provider_identifier.h"

#include <QList>

#include <optional>

namespace tarnwick {

// Picks a child by name out of a folder listing. Names compare untrimmed, by canonical equivalence, and as the
// provider tells names apart (ProviderNameRule: without regard to letter case on Dropbox and Box); without a provider,
// case-sensitively. The earlier of two matches wins, and each function looks at one kind of item only.
class ProviderChildLookup {
public:
    static std::optional<QString> findFolderID(const QString& name, const QList<ProviderItem>& listing,
        StorageProviderIdentifier provider = StorageProviderIdentifier::googleDrive);
    static std::optional<QString> findFileID(const QString& name, const QList<ProviderItem>& listing,
        StorageProviderIdentifier provider = StorageProviderIdentifier::googleDrive);
};

} // namespace tarnwick
