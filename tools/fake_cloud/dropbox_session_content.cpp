#include "tools/fake_cloud/dropbox_session_content.h"

#include "tools/fake_cloud/blob_store.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tarnwick::fakecloud {

DropboxSessionContent::DropboxSessionContent(QString path)
    : m_path(std::move(path))
{
    if (onDisk())
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

DropboxSessionContent::~DropboxSessionContent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void DropboxSessionContent::growTo(qint64 end)
{
    if (m_memory.size() >= end)
        return;
    // Doubling keeps the moves rare; realloc moves the pages of a large buffer without copying them.
    m_memory.resize(std::max<qint64>({ end, 2 * m_memory.size(), 64LL * 1024 * 1024 }));
}

bool DropboxSessionContent::write(qint64 offset, const char* data, size_t length)
{
    if (!onDisk()) {
        const qint64 end = offset + static_cast<qint64>(length);
        std::shared_lock lock(m_lock);
        if (m_memory.size() < end) {
            lock.unlock();
            {
                const std::unique_lock growing(m_lock);
                growTo(end);
            }
            lock.lock();
        }
        // Pieces never overlap while they are written, so writers share the buffer; the pointer is read under the
        // shared lock, which keeps the buffer from moving.
        std::memcpy(const_cast<char*>(m_memory.constData()) + offset, data, length);
        return true;
    }
    const std::shared_lock lock(m_lock);
    size_t left = length;
    off_t at = static_cast<off_t>(offset);
    while (left > 0) {
        if (m_fd < 0)
            return false;
        const ssize_t written = ::pwrite(m_fd, data, left, at);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        at += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

bool DropboxSessionContent::read(qint64 length, const std::function<void(const char*, size_t)>& sink)
{
    const std::unique_lock lock(m_lock);
    if (!onDisk()) {
        if (m_memory.size() < length)
            return false;
        sink(m_memory.constData(), static_cast<size_t>(length));
        return true;
    }
    std::vector<char> block(1024 * 1024);
    for (qint64 at = 0; at < length;) {
        const ssize_t got = ::pread(m_fd, block.data(),
            std::min<size_t>(block.size(), static_cast<size_t>(length - at)), static_cast<off_t>(at));
        if (got <= 0)
            return false;
        sink(block.data(), static_cast<size_t>(got));
        at += got;
    }
    return true;
}

QString DropboxSessionContent::commit(BlobStore& blobs, qint64 length)
{
    const std::unique_lock lock(m_lock);
    if (!onDisk()) {
        if (m_memory.size() < length)
            throw std::runtime_error("the upload session holds fewer bytes than it is finished with");
        auto whole = std::make_shared<QByteArray>(std::move(m_memory));
        m_memory = QByteArray();
        whole->truncate(length);
        return blobs.adoptBuffer(std::move(whole));
    }
    if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        throw std::runtime_error("cannot finish the upload session's file");
    ::close(m_fd);
    m_fd = -1;
    return blobs.adoptFile(m_path);
}

void DropboxSessionContent::discard()
{
    const std::unique_lock lock(m_lock);
    m_memory = QByteArray();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (onDisk())
        QFile::remove(m_path);
}

} // namespace tarnwick::fakecloud
