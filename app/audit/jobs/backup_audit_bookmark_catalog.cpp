#include "app/audit/jobs/backup_audit_bookmark_catalog.h"

#include "app/audit/audit_collation.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/backup_constants.h"

#include <algorithm>

namespace tarnwick {

namespace {

// The last component of a path as text: a trailing "/" is ignored and "/" stays "/".
QString lastPathComponent(const QString& path)
{
    if (path == u"/")
        return path;
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

} // namespace

QList<BackupAuditBookmarkCatalog::Entry> BackupAuditBookmarkCatalog::entries()
{
    SharedDefaults& preferences = BackupConstants::sharedDefaults();
    QString vault = VaultManager::shared().activeVaultUID();
    if (vault.isEmpty())
        vault = FileMapping::legacyVaultUID;
    QList<Entry> found;
    for (const QString& key : VaultManager::bookmarkKeys(vault, preferences)) {
        const std::optional<BookmarkKey::Components> parts = BookmarkKey::parse(key);
        if (!parts)
            continue;
        const QString name = lastPathComponent(parts->path);
        if (name.isEmpty())
            continue;
        found.append(Entry { name, FileMappingStore::canonicalPath(parts->path) });
    }
    if (found.isEmpty())
        return { Entry { placeholderName, QString() } };
    std::stable_sort(found.begin(), found.end(), [](const Entry& left, const Entry& right) {
        return AuditCollation::caseInsensitiveLess(left.displayName, right.displayName);
    });
    return found;
}

bool BackupAuditBookmarkCatalog::isPath(const QString& path, const QString& root)
{
    if (path == root)
        return true;
    if (root.size() >= path.size() || !path.startsWith(root))
        return false;
    return path.at(root.size()) == u'/';
}

QString BackupAuditBookmarkCatalog::bookmarkName(
    const QString& fallbackPath, const std::optional<QString>& mappedPath, const QList<Entry>& entries)
{
    const QString target = mappedPath ? FileMappingStore::canonicalPath(*mappedPath) : fallbackPath;
    const Entry* winner = nullptr;
    for (const Entry& candidate : entries) {
        if (candidate.canonicalPath.isEmpty() || !isPath(target, candidate.canonicalPath))
            continue;
        if (!winner || candidate.canonicalPath.size() > winner->canonicalPath.size())
            winner = &candidate;
    }
    return winner ? winner->displayName : placeholderName;
}

std::optional<BackupAuditBookmarkCatalog::Entry> BackupAuditBookmarkCatalog::entry(
    const QString& name, const QList<Entry>& entries)
{
    for (const Entry& candidate : entries) {
        if (candidate.displayName == name)
            return candidate;
    }
    if (name == placeholderName) {
        for (const Entry& candidate : entries) {
            if (candidate.canonicalPath.isEmpty())
                return candidate;
        }
    }
    return std::nullopt;
}

QString BackupAuditBookmarkCatalog::relativePath(
    const QString& localPath, const QString& bookmarkName, const QList<Entry>& entries)
{
    const QString path = FileMappingStore::canonicalPath(localPath);
    const std::optional<Entry> root = entry(bookmarkName, entries);
    if (!root || root->canonicalPath.isEmpty())
        return path;
    const QString rootPath = FileMappingStore::canonicalPath(root->canonicalPath);
    if (!isPath(path, rootPath))
        return lastPathComponent(path);
    QString rest = path.mid(rootPath.size());
    if (rest.startsWith(u'/'))
        rest.remove(0, 1);
    return rest.isEmpty() ? lastPathComponent(path) : rest;
}

} // namespace tarnwick
