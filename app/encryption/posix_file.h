#pragma once

#include <QString>

namespace tarnwick {

// An open file descriptor with the path it was opened from, closed when it goes away. Reads and writes loop over
// short transfers and interrupted calls; failures throw FileSystemError naming the path.
class PosixFile {
public:
    static PosixFile openForReading(const QString& path);
    // A new file that must not exist yet, opened for writing with `mode` (before the umask).
    static PosixFile createExclusive(const QString& path, int mode);
    // A new file with a unique name from `pattern` (ending in "XXXXXX"), mode 0600.
    static PosixFile createUnique(const QString& pattern);
    // A descriptor of its own for the file open as `fd` (which stays open); the two share their position.
    static PosixFile duplicate(int fd, const QString& path);

    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&& other) noexcept;
    ~PosixFile();
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    const QString& path() const { return m_path; }
    int descriptor() const { return m_fd; }

    qint64 size() const;
    // Reads until `length` bytes are in or the end of the file; answers how many arrived.
    qint64 readUpTo(char* buffer, qint64 length);
    void writeAll(const char* buffer, qint64 length);
    void setMode(int mode);
    // Waits until the contents are on the disk (fsync).
    void sync();
    // Closes now, reporting a failed close (a delayed write error) as a write error.
    void close();

private:
    PosixFile(int fd, QString path);

    int m_fd = -1;
    QString m_path;
};

} // namespace tarnwick
