/*
 * Lists one local folder and counts the files of a whole tree with POSIX directory calls, never
 * following a symbolic link. list looks up each entry relative to the open folder's descriptor. It
 * sorts the entry into files, subfolders, links, unreadable entries or names that are not UTF-8.
 * countIn descends with openat and O_NOFOLLOW, counting regular files. Both skip hidden and
 * ignored names in the same way.
 */
#include "app/providers/google_drive/drive_folder_listing.h"

#include "core/file_system_error.h"
#include "core/local_file_stat.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace tarnwick {

namespace {

// closedir also closes the descriptor that fdopendir took over.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder without following a link in its last component.
DirHandle openFolder(int parentFd, const char* path)
{
    // O_NOFOLLOW makes openat fail when the last component is a link, and O_DIRECTORY makes it
    // fail for anything but a folder; countIn then counts 0 for that entry.
    const int fd = ::openat(parentFd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    // When fdopendir fails, the descriptor still belongs to this function and must be closed here;
    // on success the DIR owns it.
    if (!dir)
        ::close(fd);
    return DirHandle(dir);
}

bool isHiddenName(const char* name)
{
    // "." and ".." start with a dot as well, so they are skipped here; this keeps countIn from
    // recursing into the same folder or its parent.
    return name[0] == '.';
}

qint64 countIn(int parentFd, const char* path, const QStringList& ignoredNames, int depth)
{
    // A tree deeper than this is a loop the file system should not have; stop rather than exhaust descriptors.
    if (depth > 256)
        return 0;
    DirHandle dir = openFolder(parentFd, path);
    if (!dir)
        return 0;
    qint64 count = 0;
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (isHiddenName(entry->d_name))
            continue;
        const std::optional<QString> name = LocalEntryName::decoded(entry->d_name);
        // A name that is not UTF-8 cannot be compared with the ignored names, so it is never
        // ignored.
        if (name && DriveFolderListing::isIgnored(*name, ignoredNames))
            continue;
        unsigned char type = entry->d_type;
        // Some file systems report no type in the entry, so the type is read from a stat relative
        // to the folder. Anything that is neither a file nor a folder maps to DT_LNK, which counts
        // nothing.
        if (type == DT_UNKNOWN) {
            const std::optional<LocalFileStat> info = LocalFileStat::ofEntryAt(fd, entry->d_name);
            if (!info)
                continue;
            type = info->isRegularFile() ? DT_REG : info->isDirectory() ? DT_DIR : DT_LNK;
        }
        // A subfolder whose name is not UTF-8 counts as 1 and is not entered, matching list, which
        // reports it as a single failure.
        if (type == DT_REG)
            ++count;
        else if (type == DT_DIR)
            count += name ? countIn(fd, entry->d_name, ignoredNames, depth + 1) : 1;
    }
    return count;
}

} // namespace

bool DriveFolderListing::isIgnored(const QString& name, const QStringList& ignoredNames)
{
    for (const QString& ignored : ignoredNames)
        if (name.compare(ignored, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

DriveFolderListing DriveFolderListing::list(const QString& folderPath, const QStringList& ignoredNames)
{
    const QByteArray encoded = QFile::encodeName(folderPath);
    // errno is cleared so that FileSystemError reads the error left by opendir itself.
    errno = 0;
    DirHandle dir(::opendir(encoded.constData()));
    if (!dir)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot list the folder"), folderPath);
    const QString prefix = folderPath.endsWith(u'/') ? folderPath : folderPath + u'/';
    DriveFolderListing listing;
    const int fd = ::dirfd(dir.get());
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is zeroed before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                throw FileSystemError::fromErrno(QStringLiteral("Cannot list the folder"), folderPath);
            break;
        }
        if (isHiddenName(entry->d_name))
            continue;
        const std::optional<QString> name = LocalEntryName::decoded(entry->d_name);
        if (name && isIgnored(*name, ignoredNames))
            continue;
        // A name that cannot be decoded is shown in escaped form, so the report still names the
        // entry.
        const QString path = prefix + (name ? *name : LocalEntryName::escaped(entry->d_name));
        const std::optional<LocalFileStat> info = LocalFileStat::ofEntryAt(fd, entry->d_name);
        if (!info) {
            // The reason comes from errno as the failed lookup left it.
            listing.unreadable.emplace_back(path, QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        // Links are checked first, so a link to a folder is only counted and never listed as a
        // subfolder.
        if (info->isSymbolicLink()) {
            ++listing.symbolicLinks;
        } else if (!name) {
            if (info->isDirectory() || info->isRegularFile())
                listing.namesNotUtf8.push_back({ path, info->isDirectory() });
        } else if (info->isDirectory()) {
            listing.subfolders.append(path);
        } else if (info->isRegularFile()) {
            listing.files.push_back(File { path, *name, info->size, info->modified() });
        }
    }
    return listing;
}

qint64 DriveFolderListing::countFiles(const QString& folderPath, const QStringList& ignoredNames)
{
    // AT_FDCWD resolves a relative folderPath against the current working directory, as opendir
    // does in list.
    return countIn(AT_FDCWD, QFile::encodeName(folderPath).constData(), ignoredNames, 0);
}

} // namespace tarnwick
