/*
 * Puts the extended attribute named by attributeName, with the one-byte value "1", on a local path
 * through setxattr. A QUrl is first turned into its local file path. Failures are logged with the
 * errno text and reported as false.
 */
#include "app/providers/dropbox/dropbox_ignore.h"

#include "app/services/app_logger.h"

#include <QFile>

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace tarnwick {

bool DropboxIgnore::markIgnored(const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    const QByteArray name = attributeName.toLatin1();
    if (::setxattr(nativePath.constData(), name.constData(), "1", 1, 0) == 0)
        return true;
    // errno is saved right away, before the logging calls can overwrite it.
    const int error = errno;
    AppLogger::log(QStringLiteral("[DropboxIgnore] xattr %1 failed for %2 (%3)")
                       .arg(attributeName, path, QString::fromLocal8Bit(std::strerror(error))),
        LogLevel::Warn);
    return false;
}

bool DropboxIgnore::markIgnored(const QUrl& url)
{
    return markIgnored(url.toLocalFile());
}

} // namespace tarnwick
