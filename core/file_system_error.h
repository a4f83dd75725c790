#pragma once

#include "core/error.h"

class QFileDevice;

namespace tarnwick {

// A file or folder operation that failed; the description names the action, the path and the system's reason.
class FileSystemError : public Error {
public:
    FileSystemError(int code, const QString& description);

    // From a file device that failed: its error code and error text.
    static FileSystemError fromDevice(const QFileDevice& device, const QString& action, const QString& path);
    // From the current errno.
    static FileSystemError fromErrno(const QString& action, const QString& path);
};

} // namespace tarnwick
