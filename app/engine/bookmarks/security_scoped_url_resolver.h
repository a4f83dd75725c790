#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// Turns a stored folder path, or a path inside a bookmarked folder, back into a usable path through the nearest
// bookmark at or above it.
class SecurityScopedURLResolver {
public:
    SecurityScopedURLResolver() = delete;

    struct Resolved {
        QString path;
        // Access was started; the caller stops it when it no longer needs the folder.
        bool started = false;
    };

    // Nothing when no bookmark of the vault lies at or above the path, or the nearest one cannot be read.
    static std::optional<Resolved> resolve(const QString& path, const QString& vaultUID);
};

} // namespace tarnwick
