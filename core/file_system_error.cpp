#include "core/file_system_error.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>

namespace tarnwick {

FileSystemError::FileSystemError(int code, const QString& description)
    : Error(QStringLiteral("FileSystem"), code, description)
{
}

FileSystemError FileSystemError::fromDevice(const QFileDevice& device, const QString& action, const QString& path)
{
    return FileSystemError(static_cast<int>(device.error()),
        QStringLiteral("Could not %1 \"%2\": %3").arg(action, path, device.errorString()));
}

FileSystemError FileSystemError::fromErrno(const QString& action, const QString& path)
{
    const int code = errno;
    return FileSystemError(
        code, QStringLiteral("Could not %1 \"%2\": %3").arg(action, path, QString::fromLocal8Bit(std::strerror(code))));
}

} // namespace tarnwick
