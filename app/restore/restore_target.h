#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// Where restored content may be written. Remote names come from outside: a name is used as one path component
// only when it is not empty, not "." or "..", holds no "/" or NUL, and the folder it lands in still lies inside the
// destination the user chose (a symbolic link in the way could lead elsewhere). The drivers' downloads replace a
// file only once its new content is complete (DownloadDelivery).
class RestoreTarget {
public:
    // Why the remote name cannot be used as a path component; nothing when it can.
    static std::optional<QString> unsafeNameReason(const QString& name);
    // Whether `path` (which must exist) resolves to `root` or below it, symbolic links followed.
    static bool staysInside(const QString& path, const QString& root);
    // Creates the folder (with missing parents) and checks it lies inside `root`; throws FileSystemError or a
    // "Tarnwick" 400 error.
    static void makeFolderInside(const QString& folderPath, const QString& root);
};

} // namespace tarnwick
