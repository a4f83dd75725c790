#include "app/engine/bookmarks/bookmark_key.h"

#include "app/engine/vaults/vault_uid.h"

namespace tarnwick {

std::optional<BookmarkKey::Components> BookmarkKey::parse(const QString& key, const QString& prefix)
{
    if (!key.startsWith(prefix))
        return std::nullopt;
    const QString rest = key.mid(prefix.size());
    if (key.count(u':') == prefix.count(u':')) {
        if (rest.isEmpty())
            return std::nullopt;
        return Components { std::nullopt, rest };
    }
    qsizetype separator = rest.indexOf(QStringLiteral(":/"));
    if (separator <= 0)
        separator = rest.indexOf(u':');
    if (separator < 0)
        return std::nullopt;
    const QString path = rest.mid(separator + 1);
    if (path.isEmpty())
        return std::nullopt;
    return Components { rest.left(separator), path };
}

QString BookmarkKey::bookmark(const QString& vaultUID, const QString& path)
{
    return bookmarkPrefix + vaultUID + u':' + path;
}

QString BookmarkKey::provider(const QString& vaultUID, const QString& path)
{
    return providerPrefix + vaultUID + u':' + path;
}

QString BookmarkKey::legacyBookmark(const QString& path)
{
    return bookmarkPrefix + path;
}

QString BookmarkKey::legacyProvider(const QString& path)
{
    return providerPrefix + path;
}

bool BookmarkKey::isLegacy(const QString& key)
{
    return key.startsWith(bookmarkPrefix) && key.count(u':') == 1;
}

bool BookmarkKey::belongsTo(const QString& key, const QString& vaultUID)
{
    if (isLegacy(key))
        return vaultUID == VaultUID::legacyGoogle;
    const std::optional<Components> components = parse(key);
    return components && components->vaultUID == vaultUID;
}

} // namespace tarnwick
