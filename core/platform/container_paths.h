#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// Where the two programs keep their files on Linux.
//
// The App Group container is the per-user directory both programs share: $TARNWICK_GROUP_CONTAINER when set,
// else $XDG_DATA_HOME/tarnwick. Everything stored under "Library/Application Support/Tarnwick" of the container
// lives directly in it.
class ContainerPaths {
public:
    // The shared container, created with mode 0700; nullopt when it cannot be created.
    static std::optional<QString> appGroupContainer();
    // Where the shared container is, without creating it.
    static QString appGroupContainerPath();

    // The user's XDG base folders ($XDG_…_HOME when absolute, else their place in the home folder).
    static QString dataHome();
    static QString configHome();
    static QString cacheHome();

    // The user's own application-support folder ("…/Tarnwick" under the generic data location), created on demand.
    static std::optional<QString> userApplicationSupport();

    // The user's Documents folder.
    static QString documentsDirectory();

    // A private temporary folder (mode 0700, owned by this user) for temporary files; never a shared path.
    static QString privateTempDirectory();

    // The standard (non-shared) preferences file.
    static QString standardPreferencesFile();

    // The user's real home folder, from the user database rather than $HOME.
    static QString realHomeDirectory();

    // Creates `path` and its parents with mode 0700 for the new folders; true when it exists afterwards.
    static bool ensurePrivateDirectory(const QString& path);
};

} // namespace tarnwick
