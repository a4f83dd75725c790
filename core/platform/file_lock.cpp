#include "core/platform/file_lock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick {

FileLock::FileLock(QString path)
    : m_path(std::move(path))
{
}

QString FileLock::besideFile(const QString& file)
{
    const QFileInfo info(file);
    return info.path() + u'/' + info.completeBaseName() + QStringLiteral(".lock");
}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock(Mode mode)
{
    if (m_fd >= 0)
        return true;
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    m_openError = fd < 0 ? errno : 0;
    if (fd < 0)
        return false;
    const int operation = mode == Mode::Wait ? LOCK_EX : (LOCK_EX | LOCK_NB);
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void FileLock::unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace tarnwick
