#include "core/storage/provider_child_lookup.h"

#include "core/storage/provider_name_rule.h"

namespace tarnwick {

namespace {

std::optional<QString> findID(
    const QString& name, const QList<ProviderItem>& listing, bool wantFolder, StorageProviderIdentifier provider)
{
    for (const ProviderItem& item : listing) {
        if (item.isFolder == wantFolder && ProviderNameRule::sameName(provider, item.name, name))
            return item.id;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> ProviderChildLookup::findFolderID(
    const QString& name, const QList<ProviderItem>& listing, StorageProviderIdentifier provider)
{
    return findID(name, listing, true, provider);
}

std::optional<QString> ProviderChildLookup::findFileID(
    const QString& name, const QList<ProviderItem>& listing, StorageProviderIdentifier provider)
{
    return findID(name, listing, false, provider);
}

} // namespace tarnwick
