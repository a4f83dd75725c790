#include "app/restore/restore_target.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "core/file_system_error.h"
#include "core/platform/owned_temporary_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

int ordinaryFileMode()
{
    // umask() both reads and sets: put it straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~int(mask);
}

void syncFolder(const QString& folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

} // namespace

std::optional<QString> RestoreTarget::unsafeNameReason(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("the name \"%1\" refers to a folder, not an item").arg(name);
    if (name.contains(u'/'))
        return QStringLiteral("the name contains \"/\"");
    if (name.contains(QChar(u'\0')))
        return QStringLiteral("the name contains a NUL character");
    return std::nullopt;
}

bool RestoreTarget::staysInside(const QString& path, const QString& root)
{
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolvedRoot.isEmpty() || resolved.isEmpty())
        return false;
    if (resolved == resolvedRoot)
        return true;
    const QString prefix = resolvedRoot.endsWith(u'/') ? resolvedRoot : resolvedRoot + u'/';
    return resolved.startsWith(prefix);
}

void RestoreTarget::makeFolderInside(const QString& folderPath, const QString& root)
{
    if (!QDir().mkpath(folderPath) || !QFileInfo(folderPath).isDir())
        throw FileSystemError(EEXIST, QStringLiteral("Could not create the folder \"%1\".").arg(folderPath));
    if (!staysInside(folderPath, root))
        throw makeTarnwickError(TarnwickErrorCode::badRequest,
            QStringLiteral("The folder \"%1\" lies outside the chosen destination.").arg(folderPath));
}

QString RestoreTarget::createStagingFile(const QString& targetPath)
{
    QByteArray pattern = QFile::encodeName(
        OwnedTemporaryFiles::stagingPattern(QFileInfo(targetPath).absolutePath(), QStringLiteral("restore-")));
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        throw FileSystemError::fromErrno(QStringLiteral("create"), targetPath);
    ::close(descriptor);
    return QFile::decodeName(pattern);
}

void RestoreTarget::commitStagingFile(const QString& stagingPath, const QString& targetPath)
{
    const QByteArray staged = QFile::encodeName(stagingPath);
    const int descriptor = ::open(staged.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw FileSystemError::fromErrno(QStringLiteral("write"), targetPath);
    const bool synced = ::fchmod(descriptor, mode_t(ordinaryFileMode())) == 0 && ::fsync(descriptor) == 0;
    const int syncError = errno;
    ::close(descriptor);
    if (!synced) {
        errno = syncError;
        throw FileSystemError::fromErrno(QStringLiteral("write"), targetPath);
    }
    if (::rename(staged.constData(), QFile::encodeName(targetPath).constData()) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("write"), targetPath);
    syncFolder(QFileInfo(targetPath).absolutePath());
}

void RestoreTarget::discardStagingFile(const QString& stagingPath)
{
    if (!stagingPath.isEmpty())
        ::unlink(QFile::encodeName(stagingPath).constData());
}

} // namespace tarnwick
