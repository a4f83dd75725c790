#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// A short, stable key for a local path: relative to a backup root (optionally scoped by a vault identifier as
// V + "::" + rest), or the normalised absolute path when no root is known or the path lies outside it.
class MappingKey {
public:
    // Expands a leading tilde, collapses "//" and "." components, resolves ".." in absolute paths, and drops one
    // trailing "/".
    static QString normalize(const QString& path);
    static QString key(
        const QString& path, const std::optional<QString>& rootPath, const std::optional<QString>& vaultID);
};

} // namespace tarnwick
