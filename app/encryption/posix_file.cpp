#include "app/encryption/posix_file.h"

#include "core/file_system_error.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

PosixFile::PosixFile(int fd, QString path)
    : m_fd(fd)
    , m_path(std::move(path))
{
}

PosixFile PosixFile::openForReading(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError::fromErrno(QStringLiteral("read"), path);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return PosixFile(fd, path);
}

PosixFile PosixFile::createExclusive(const QString& path, int mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw FileSystemError::fromErrno(QStringLiteral("create"), path);
    return PosixFile(fd, path);
}

PosixFile PosixFile::createUnique(const QString& pattern)
{
    QByteArray name = QFile::encodeName(pattern);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError::fromErrno(QStringLiteral("create"), pattern);
    return PosixFile(fd, QFile::decodeName(name));
}

PosixFile PosixFile::duplicate(int fd, const QString& path)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw FileSystemError::fromErrno(QStringLiteral("read"), path);
    return PosixFile(copy, path);
}

PosixFile::PosixFile(PosixFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

PosixFile::~PosixFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 PosixFile::size() const
{
    struct stat info { };
    if (::fstat(m_fd, &info) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("read"), m_path);
    return info.st_size;
}

qint64 PosixFile::readUpTo(char* buffer, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::read(m_fd, buffer + done, static_cast<size_t>(std::min<qint64>(length - done, INT_MAX)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(QStringLiteral("read"), m_path);
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void PosixFile::writeAll(const char* buffer, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t put = ::write(m_fd, buffer + done, static_cast<size_t>(std::min<qint64>(length - done, INT_MAX)));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(QStringLiteral("write"), m_path);
        }
        done += put;
    }
}

void PosixFile::setMode(int mode)
{
    if (::fchmod(m_fd, static_cast<mode_t>(mode)) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("write"), m_path);
}

void PosixFile::sync()
{
    int result;
    do {
        result = ::fsync(m_fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw FileSystemError::fromErrno(QStringLiteral("write"), m_path);
}

void PosixFile::close()
{
    if (m_fd < 0)
        return;
    const int fd = std::exchange(m_fd, -1);
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR)
        throw FileSystemError::fromErrno(QStringLiteral("write"), m_path);
}

} // namespace tarnwick
