#include "tools/fake_cloud/dropbox_session_content.h"

#include "tools/fake_cloud/blob_store.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

bool DropboxSessionContent::write(qint64 offset, QByteArray bytes)
{
    const std::shared_lock lock(m_lock);
    if (!onDisk()) {
        const std::lock_guard memoryLock(m_memoryMutex);
        m_pieces[offset] = std::move(bytes);
        return true;
    }
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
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
        qint64 at = 0;
        for (const auto& [offset, piece] : m_pieces) {
            if (offset != at || at >= length)
                break;
            const qint64 taken = std::min<qint64>(piece.size(), length - at);
            sink(piece.constData(), static_cast<size_t>(taken));
            at += taken;
        }
        return at == length;
    }
    std::vector<char> block(1024 * 1024);
    for (qint64 at = 0; at < length;) {
        const ssize_t got = ::pread(m_fd, block.data(), std::min<size_t>(block.size(), static_cast<size_t>(length - at)),
            static_cast<off_t>(at));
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
        auto whole = std::make_shared<QByteArray>(length, Qt::Uninitialized);
        // Each piece is released once copied, so the session never holds its bytes twice for long.
        for (auto it = m_pieces.begin(); it != m_pieces.end(); it = m_pieces.erase(it)) {
            if (it->first >= length)
                continue;
            const qint64 taken = std::min<qint64>(it->second.size(), length - it->first);
            std::memcpy(whole->data() + it->first, it->second.constData(), static_cast<size_t>(taken));
        }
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
    m_pieces.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (onDisk())
        QFile::remove(m_path);
}

} // namespace tarnwick::fakecloud
