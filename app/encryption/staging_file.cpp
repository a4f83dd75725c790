#include "app/encryption/staging_file.h"

#include "app/encryption/deferred_disk_sync.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/file_removal_guard.h"
#include "core/file_system_error.h"
#include "core/platform/owned_temporary_files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

namespace tarnwick {

namespace {

// The mode an ordinary new file gets: 0666 less the process's umask (read without changing it).
int ordinaryFileMode()
{
    static const int mode = [] {
        int mask = 022;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const int value = line.mid(6).trimmed().toInt(&ok, 8);
                    if (ok)
                        mask = value;
                    break;
                }
            }
        }
        return 0666 & ~mask;
    }();
    return mode;
}

// A file that replaces another reaches the disk before it takes its name; a new one may leave that to a deferral.
bool mustSyncBeforeRename(const QString& destinationPath)
{
    struct stat existing { };
    const bool replaces = ::lstat(QFile::encodeName(destinationPath).constData(), &existing) == 0 || errno != ENOENT;
    return replaces || !DeferredDiskSync::covers(destinationPath);
}

} // namespace

PosixFile StagingFile::createBeside(const QString& destinationPath)
{
    return PosixFile::createUnique(OwnedTemporaryFiles::stagingPattern(QFileInfo(destinationPath).absolutePath()));
}

void StagingFile::copyRest(PosixFile& from, PosixFile& to, char* buffer)
{
    for (;;) {
        const qint64 length = from.readUpTo(buffer, EncryptedFileFormat::streamChunkSize);
        if (length == 0)
            return;
        to.writeAll(buffer, length);
    }
}

void StagingFile::moveIntoPlace(PosixFile& finished, const QString& destinationPath, char* buffer)
{
    const bool syncsNow = mustSyncBeforeRename(destinationPath);
    finished.setMode(ordinaryFileMode());
    if (syncsNow)
        finished.sync();
    finished.close();
    const QByteArray target = QFile::encodeName(destinationPath);
    if (::rename(QFile::encodeName(finished.path()).constData(), target.constData()) == 0)
        return;
    if (errno != EXDEV)
        throw FileSystemError::fromErrno(QStringLiteral("write"), destinationPath);

    PosixFile staged = createBeside(destinationPath);
    FileRemovalGuard removeStaged(staged.path());
    PosixFile source = PosixFile::openForReading(finished.path());
    copyRest(source, staged, buffer);
    staged.setMode(ordinaryFileMode());
    if (syncsNow)
        staged.sync();
    staged.close();
    if (::rename(QFile::encodeName(staged.path()).constData(), target.constData()) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("write"), destinationPath);
    removeStaged.release();
    ::unlink(QFile::encodeName(finished.path()).constData());
}

} // namespace tarnwick
