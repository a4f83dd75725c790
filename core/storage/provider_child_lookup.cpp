#include "core/storage/provider_child_lookup.h"

#include "core/text_equality.h"

namespace tarnwick {

namespace {

std::optional<QString> findID(const QString& name, const QList<ProviderItem>& listing, bool wantFolder)
{
    for (const ProviderItem& item : listing) {
        if (item.isFolder == wantFolder && canonicallyEqual(item.name, name))
            return item.id;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> ProviderChildLookup::findFolderID(const QString& name, const QList<ProviderItem>& listing)
{
    return findID(name, listing, true);
}

std::optional<QString> ProviderChildLookup::findFileID(const QString& name, const QList<ProviderItem>& listing)
{
    return findID(name, listing, false);
}

} // namespace tarnwick
