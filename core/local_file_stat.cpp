#include "core/local_file_stat.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarnwick {

namespace {

constexpr qint64 nanosecondsPerSecond = 1'000'000'000;

qint64 nanoseconds(const struct timespec& time)
{
    return qint64(time.tv_sec) * nanosecondsPerSecond + qint64(time.tv_nsec);
}

LocalFileStat::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return LocalFileStat::Kind::regularFile;
    if (S_ISDIR(mode))
        return LocalFileStat::Kind::directory;
    if (S_ISLNK(mode))
        return LocalFileStat::Kind::symbolicLink;
    return LocalFileStat::Kind::other;
}

} // namespace

QDateTime LocalFileStat::modified() const
{
    // Floor division: a time before 1970 keeps its millisecond rather than rounding towards zero.
    qint64 milliseconds = modifiedNanoseconds / 1'000'000;
    if (modifiedNanoseconds % 1'000'000 < 0)
        --milliseconds;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

bool LocalFileStat::isSameVersion(const LocalFileStat& other) const
{
    return kind == other.kind && device == other.device && inode == other.inode && size == other.size
        && modifiedNanoseconds == other.modifiedNanoseconds && changedNanoseconds == other.changedNanoseconds;
}

std::optional<LocalFileStat> LocalFileStat::ifStillAt(const QString& path) const
{
    const std::optional<LocalFileStat> now = ofFile(path);
    if (now && now->isSameVersion(*this))
        return *this;
    return std::nullopt;
}

LocalFileStat LocalFileStat::fromStat(const struct stat& info)
{
    LocalFileStat result;
    result.kind = kindOf(info.st_mode);
    result.size = qint64(info.st_size);
    result.modifiedNanoseconds = nanoseconds(info.st_mtim);
    result.changedNanoseconds = nanoseconds(info.st_ctim);
    result.device = quint64(info.st_dev);
    result.inode = quint64(info.st_ino);
    return result;
}

std::optional<LocalFileStat> LocalFileStat::ofFile(const QString& path)
{
    struct stat info { };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return fromStat(info);
}

std::optional<LocalFileStat> LocalFileStat::ofEntry(const QString& path)
{
    struct stat info { };
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return fromStat(info);
}

std::optional<LocalFileStat> LocalFileStat::ofEntryAt(int folderFd, const char* name)
{
    struct stat info { };
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return fromStat(info);
}

std::optional<LocalFileStat> LocalFileStat::ofHandle(int fd)
{
    struct stat info { };
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return std::nullopt;
    return fromStat(info);
}

} // namespace tarnwick
