#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// Where restored content may be written. Remote names come from outside: a name is used as one path component
// only when it is not empty, not "." or "..", holds no "/" or NUL, and the folder it lands in still lies inside the
// destination the user chose (a symbolic link in the way could lead elsewhere). A file is replaced only once its
// new content is complete: it is written to a hidden file beside the target, flushed to disk and renamed over it.
class RestoreTarget {
public:
    // Why the remote name cannot be used as a path component; nothing when it can.
    static std::optional<QString> unsafeNameReason(const QString& name);
    // Whether `path` (which must exist) resolves to `root` or below it, symbolic links followed.
    static bool staysInside(const QString& path, const QString& root);
    // Creates the folder (with missing parents) and checks it lies inside `root`; throws FileSystemError or a
    // "Tarnwick" 400 error.
    static void makeFolderInside(const QString& folderPath, const QString& root);

    // A new empty hidden file (mode 0600) in the target's folder, for the content to be written to, named for this
    // program so that a quit or a later start removes it if it is left (OwnedTemporaryFiles); throws.
    static QString createStagingFile(const QString& targetPath);
    // Flushes the staged file, gives it an ordinary file's mode, renames it over the target and flushes the folder;
    // throws FileSystemError, leaving the target as it was.
    static void commitStagingFile(const QString& stagingPath, const QString& targetPath);
    // Removes a staged file that will not be committed; never throws.
    static void discardStagingFile(const QString& stagingPath);
};

} // namespace tarnwick
