#pragma once

#include "core/storage/provider_item.h"

#include <QList>

#include <optional>

namespace tarnwick {

// Picks a child by exact name out of a folder listing. Names compare case-sensitively and untrimmed, but by
// canonical equivalence; the earlier of two matches wins, and each function looks at one kind of item only.
class ProviderChildLookup {
public:
    static std::optional<QString> findFolderID(const QString& name, const QList<ProviderItem>& listing);
    static std::optional<QString> findFileID(const QString& name, const QList<ProviderItem>& listing);
};

} // namespace tarnwick
