/*
 * Stages the bytes of an upload either in a shared in-memory QByteArray (empty path) or in a file
 * reached through a raw descriptor with a 1 MiB write buffer in front of it. Appends go through
 * the buffer and feed a running MD5, while writeAt, readAt, truncate and recomputeDigest flush the
 * buffer first so the file holds every byte before it is touched by offset. m_size tracks the
 * logical length in both modes and bounds readAt. commit hands the content to BlobStore and starts
 * empty again at the same path.
 */
#include "tools/fake_cloud/upload_staging.h"

#include "tools/fake_cloud/blob_store.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnwick::fakecloud {

namespace {
// Buffered appends are written out once they would pass this size; a single append at least this
// large skips the buffer.
constexpr size_t writeBufferSize = 1024 * 1024;

// Loops because write may store fewer bytes than asked, and retries when a signal interrupts it;
// any other error returns false.
bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}
} // namespace

UploadStaging::UploadStaging(QString path)
    : m_path(std::move(path))
{
    if (m_path.isEmpty()) {
        m_memory = std::make_shared<QByteArray>();
        return;
    }
    // The running MD5 only holds for an empty file; otherwise md5Hex reads the file again.
    if (openFile(true)) {
        struct stat info { };
        if (::fstat(m_fd, &info) == 0)
            m_size = info.st_size;
        m_digestValid = m_size == 0;
    }
}

UploadStaging::~UploadStaging()
{
    if (m_fd >= 0) {
        // Buffered appends would be lost if the descriptor closed first.
        flush();
        ::close(m_fd);
    }
}

bool UploadStaging::openFile(bool keepContent)
{
    const QByteArray name = QFile::encodeName(m_path);
    // The position is moved to the end either way, so plain write() calls append.
    m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | (keepContent ? 0 : O_TRUNC), 0600);
    if (m_fd >= 0)
        ::lseek(m_fd, 0, SEEK_END);
    return m_fd >= 0;
}

bool UploadStaging::append(const char* data, size_t length)
{
    if (m_digestValid)
        m_digest.add(data, length);
    m_size += static_cast<qint64>(length);
    if (m_memory) {
        m_memory->append(data, static_cast<qsizetype>(length));
        return true;
    }
    if (m_fd < 0)
        return false;
    if (m_buffer.capacity() < writeBufferSize)
        m_buffer.reserve(writeBufferSize);
    // Example: with 900 KiB buffered, a 200 KiB append writes the 900 KiB out first, then buffers
    // the 200 KiB; flushing before a direct write keeps the file in append order.
    if (m_buffer.size() + length > writeBufferSize && !flush())
        return false;
    if (length >= writeBufferSize)
        return writeAll(m_fd, data, length);
    m_buffer.insert(m_buffer.end(), data, data + length);
    return true;
}

bool UploadStaging::writeAt(qint64 offset, const char* data, size_t length)
{
    const qint64 end = offset + static_cast<qint64>(length);
    // No running MD5 here: the protocols that write out of order never ask for one, and md5Hex() works it out anyway.
    m_digestValid = false;
    if (m_memory) {
        const qint64 held = m_memory->size();
        if (end > held) {
            // Parts come roughly in order; growing geometrically keeps that linear.
            if (end > m_memory->capacity())
                m_memory->reserve(std::max(end, m_memory->capacity() * 2));
            m_memory->resize(end);
            // The stretch between the old end and offset is zeroed, so the gap reads as zero.
            if (offset > held)
                std::memset(m_memory->data() + held, 0, static_cast<size_t>(offset - held));
        }
        std::memcpy(m_memory->data() + offset, data, length);
        m_size = std::max(m_size, end);
        return true;
    }
    // Buffered appends must reach the file first, or a later flush would write them over this
    // part.
    if (m_fd < 0 || !flush())
        return false;
    while (length > 0) {
        const ssize_t written = ::pwrite(m_fd, data, length, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        offset += written;
        length -= static_cast<size_t>(written);
    }
    // Appends continue at the end of the file.
    ::lseek(m_fd, 0, SEEK_END);
    m_size = std::max(m_size, end);
    return true;
}

void UploadStaging::reserve(qint64 size)
{
    if (m_memory && size > m_memory->capacity())
        m_memory->reserve(size);
}

bool UploadStaging::readAt(qint64 offset, char* data, size_t length)
{
    // Example: with m_size 100, offset 90 and length 20 fails before touching storage.
    if (offset < 0 || offset + static_cast<qint64>(length) > m_size)
        return false;
    if (m_memory) {
        std::memcpy(data, m_memory->constData() + offset, length);
        return true;
    }
    if (m_fd < 0 || !flush())
        return false;
    while (length > 0) {
        const ssize_t got = ::pread(m_fd, data, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before m_size, which counts as failure.
        if (got <= 0)
            return false;
        data += got;
        offset += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool UploadStaging::flush()
{
    // With nothing to write, this succeeds in memory mode or with an open descriptor, and fails
    // only when the file never opened.
    if (m_fd < 0 || m_buffer.empty())
        return m_fd >= 0 || m_memory != nullptr;
    const bool ok = writeAll(m_fd, m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return ok;
}

void UploadStaging::releaseBuffer()
{
    flush();
    // Swapping with an empty vector frees the capacity, which clear alone would keep.
    std::vector<char>().swap(m_buffer);
}

bool UploadStaging::truncate(qint64 size)
{
    // Only shrinks; a larger size leaves content and digest untouched.
    if (size >= m_size)
        return true;
    m_size = size;
    m_digestValid = false;
    if (m_memory) {
        m_memory->truncate(size);
        return true;
    }
    if (!flush())
        return false;
    const bool ok = ::ftruncate(m_fd, size) == 0;
    ::lseek(m_fd, 0, SEEK_END);
    return ok;
}

void UploadStaging::recomputeDigest()
{
    m_digest.restart();
    if (m_memory) {
        m_digest.add(m_memory->constData(), static_cast<size_t>(m_memory->size()));
    } else if (flush()) {
        // Reads in 1 MiB blocks until pread returns zero or an error, so memory stays bounded for
        // any file size.
        std::vector<char> block(1024 * 1024);
        off_t offset = 0;
        for (;;) {
            const ssize_t got = ::pread(m_fd, block.data(), block.size(), offset);
            if (got <= 0)
                break;
            m_digest.add(block.data(), static_cast<size_t>(got));
            offset += got;
        }
    }
    m_digestValid = true;
}

QString UploadStaging::md5Hex()
{
    if (!m_digestValid)
        recomputeDigest();
    return m_digest.hex();
}

QString UploadStaging::commit(BlobStore& blobs)
{
    QString id;
    if (m_memory) {
        // The store takes the array itself through the shared pointer; a fresh array serves the
        // next upload.
        id = blobs.adoptBuffer(std::move(m_memory));
        m_memory = std::make_shared<QByteArray>();
    } else {
        flush();
        ::close(m_fd);
        m_fd = -1;
        id = blobs.adoptFile(m_path);
        // Creates or empties the file at the same path for the next upload.
        openFile(false);
    }
    m_size = 0;
    m_digest.restart();
    // An empty staging has a known digest that appends can extend.
    m_digestValid = true;
    return id;
}

void UploadStaging::discard()
{
    if (m_memory) {
        m_memory->clear();
    } else {
        m_buffer.clear();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        QFile::remove(m_path);
    }
    m_size = 0;
}

} // namespace tarnwick::fakecloud
