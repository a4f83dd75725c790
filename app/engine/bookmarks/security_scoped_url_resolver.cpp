#include "app/engine/bookmarks/security_scoped_url_resolver.h"

#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/services/app_logger.h"
#include "core/error.h"
#include "core/platform/shared_defaults.h"

#include <QDir>

namespace tarnwick {

namespace {

QString standardized(const QString& path)
{
    QString expanded = path;
    if (path == u"~" || path.startsWith(QStringLiteral("~/")))
        expanded = QDir::homePath() + path.mid(1);
    return QDir::cleanPath(QDir::isAbsolutePath(expanded) ? expanded : QDir::current().absoluteFilePath(expanded));
}

QString parentOf(const QString& path)
{
    if (path == u"/")
        return path;
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

} // namespace

std::optional<SecurityScopedURLResolver::Resolved> SecurityScopedURLResolver::resolve(
    const QString& path, const QString& vaultUID)
{
    const QString wanted = standardized(path);
    SharedDefaults& store = BookmarkManager::defaults();
    const QString vault = effectiveBookmarkVault(vaultUID);

    QString candidate = wanted;
    QByteArray data;
    for (;;) {
        data = store.data(BookmarkKey::bookmark(vault, candidate));
        if (data.isEmpty() && vault == VaultUID::legacyGoogle)
            data = store.data(BookmarkKey::legacyBookmark(candidate));
        if (!data.isEmpty())
            break;
        const QString parent = parentOf(candidate);
        if (parent == candidate || parent.isEmpty())
            return std::nullopt;
        candidate = parent;
    }

    FolderBookmark::Resolution resolution;
    try {
        resolution = FolderBookmark::resolve(data);
    } catch (const Error& error) {
        AppLogger::log(QStringLiteral("[SecurityScopedURLResolver] resolving bookmark failed for ") + candidate
                + QStringLiteral(": ") + error.description(),
            LogLevel::Error);
        return std::nullopt;
    }
    if (resolution.isStale)
        AppLogger::shared().write(QStringLiteral("[SecurityScopedURLResolver] bookmark is stale for ") + candidate,
            QStringLiteral("WARNING"));
    const bool started = FolderBookmark::startAccessing(resolution);
    if (started)
        AppLogger::log(QStringLiteral("[SecurityScopedURLResolver] started access for ") + candidate
                + QStringLiteral(" -> ") + resolution.path,
            LogLevel::Debug);
    else
        AppLogger::shared().write(QStringLiteral("[SecurityScopedURLResolver] failed to start access for ") + candidate
                + QStringLiteral(" -> ") + resolution.path,
            QStringLiteral("WARNING"));

    if (!resolution.isDirectory)
        return Resolved { resolution.path, started };
    QString relative = wanted.mid(candidate.size());
    while (relative.startsWith(u'/'))
        relative.remove(0, 1);
    while (relative.endsWith(u'/'))
        relative.chop(1);
    if (relative.isEmpty())
        return Resolved { resolution.path, started };
    return Resolved { QDir::cleanPath(resolution.path + u'/' + relative), started };
}

} // namespace tarnwick
