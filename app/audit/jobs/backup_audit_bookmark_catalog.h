#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

// The audited backup roots of the active vault, read from the names of its "bookmark:" keys (the bookmark data is
// not resolved): which root a local file belongs to, and where it lies inside it. A file under no known root
// belongs to "Backup".
class BackupAuditBookmarkCatalog {
public:
    BackupAuditBookmarkCatalog() = delete;

    static inline const QString placeholderName = QStringLiteral("Backup");

    struct Entry {
        // The folder's last path component as stored in the key; the name audit records carry.
        QString displayName;
        // Empty only in the placeholder entry.
        QString canonicalPath;

        bool operator==(const Entry&) const = default;
    };

    // Never empty: the placeholder alone when the vault has no folder. Sorted by display name, case-insensitively.
    static QList<Entry> entries();
    // The root containing the file (the deepest one wins), or "Backup". A mapped local path is canonicalised;
    // the fallback path is taken as it is.
    static QString bookmarkName(
        const QString& fallbackPath, const std::optional<QString>& mappedPath, const QList<Entry>& entries);
    // The file's path inside its root ("sub/file.txt"); its last component when it lies outside the root or is the
    // root; the canonical path itself when the root is unknown or has no path.
    static QString relativePath(const QString& localPath, const QString& bookmarkName, const QList<Entry>& entries);
    static std::optional<Entry> entry(const QString& name, const QList<Entry>& entries);
    // `path` is `root` or lies below it: /a/Docs2/x is not within /a/Docs.
    static bool isPath(const QString& path, const QString& root);
};

} // namespace tarnwick
