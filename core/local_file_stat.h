#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct stat;

namespace tarnwick {

// What the file system says about one local file: its kind, size, modification time and identity. Every backup road
// (the listings, the change analysis, the uploaders and the mapping rows they write) reads sizes and times here,
// straight from stat's seconds and nanoseconds: Qt 6.4's QFileInfo::lastModified() is invalid for a modification
// time of 0 (1 January 1970), which made such files look changed on every run.
struct LocalFileStat {
    enum class Kind { regularFile, directory, symbolicLink, other };

    Kind kind = Kind::other;
    qint64 size = 0;
    // Nanoseconds since 1970-01-01 UTC.
    qint64 modifiedNanoseconds = 0;
    // The inode's change time: it moves with every write, rename or attribute change, also when an editor puts the
    // old modification time back.
    qint64 changedNanoseconds = 0;
    quint64 device = 0;
    quint64 inode = 0;

    bool isRegularFile() const { return kind == Kind::regularFile; }
    bool isDirectory() const { return kind == Kind::directory; }
    bool isSymbolicLink() const { return kind == Kind::symbolicLink; }

    // The modification time in UTC, to the millisecond; always valid.
    QDateTime modified() const;

    // Whether both describe one version of one file: the same file (device and inode), size and times.
    bool isSameVersion(const LocalFileStat& other) const;
    // This version when `path` still names it unchanged; nothing when the file was replaced, written, or is gone.
    // A mapping row records the size and time of the bytes that went up only through this check: a file saved
    // while it was sent must go up again, not pass for the version that was read.
    std::optional<LocalFileStat> ifStillAt(const QString& path) const;

    static LocalFileStat fromStat(const struct stat& info);
    // The file at `path`, following symbolic links; nothing (errno set) when it cannot be read.
    static std::optional<LocalFileStat> ofFile(const QString& path);
    // The entry at `path` itself: a symbolic link is described, not followed.
    static std::optional<LocalFileStat> ofEntry(const QString& path);
    // The entry `name` of the open folder `folderFd`, not following a link.
    static std::optional<LocalFileStat> ofEntryAt(int folderFd, const char* name);
    // The open file `fd`: what is read through it is this version.
    static std::optional<LocalFileStat> ofHandle(int fd);
};

} // namespace tarnwick
