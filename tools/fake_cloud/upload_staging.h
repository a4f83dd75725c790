#pragma once

#include "tools/fake_cloud/content_digest.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace tarnwick::fakecloud {

class BlobStore;

// The bytes an unfinished upload session holds so far. With a data folder they go to a file through a small
// write buffer, so a session of any size costs a few megabytes of memory; without one they stay in memory.
// An MD5 runs along while bytes are only appended; after a truncation it is worked out again from the content.
// Not thread-safe: the owning session serialises its requests.
class UploadStaging {
public:
    // An empty path keeps the bytes in memory. With a path, an existing file is continued (after a restart).
    explicit UploadStaging(QString path);
    ~UploadStaging();
    UploadStaging(const UploadStaging&) = delete;
    UploadStaging& operator=(const UploadStaging&) = delete;

    qint64 size() const { return m_size; }
    bool append(const char* data, size_t length);
    // Writes at any offset, for protocols whose parts arrive out of order (Box); a gap before `offset` reads as zero
    // bytes until a later write fills it.
    bool writeAt(qint64 offset, const char* data, size_t length);
    // Makes room for `size` bytes in memory at once, for a protocol that knows the size and writes out of order.
    void reserve(qint64 size);
    // Copies `length` bytes from `offset`; false when they are not all there.
    bool readAt(qint64 offset, char* data, size_t length);
    bool truncate(qint64 size);
    bool flush();
    // Writes out and frees the write buffer, so that an idle session holds no memory.
    void releaseBuffer();
    QString md5Hex();
    // Hands the bytes to the blob store and returns the blob id; the staging is empty afterwards.
    QString commit(BlobStore& blobs);
    // Drops the bytes (and the file).
    void discard();
    const QString& path() const { return m_path; }

private:
    bool openFile(bool keepContent);
    void recomputeDigest();

    QString m_path;
    int m_fd = -1;
    std::shared_ptr<QByteArray> m_memory;
    std::vector<char> m_buffer;
    qint64 m_size = 0;
    ContentDigest m_digest;
    bool m_digestValid = true;
};

} // namespace tarnwick::fakecloud
