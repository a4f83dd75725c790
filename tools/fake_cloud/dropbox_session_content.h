#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <shared_mutex>

namespace tarnwick::fakecloud {

class BlobStore;

// The bytes a Dropbox upload session holds, each piece at its offset: a concurrent session receives its blocks in
// any order. In one buffer that grows as pieces arrive (so that the finish hands it over without copying a
// gigabyte), or in a sparse file when the fake has a data folder (then they outlive a restart). Writes of different
// pieces may run at the same time; discard() waits for them.
class DropboxSessionContent {
public:
    // An empty path keeps the bytes in memory; an existing file is continued.
    explicit DropboxSessionContent(QString path);
    ~DropboxSessionContent();
    DropboxSessionContent(const DropboxSessionContent&) = delete;
    DropboxSessionContent& operator=(const DropboxSessionContent&) = delete;

    bool onDisk() const { return !m_path.isEmpty(); }
    // Stores bytes at `offset`, replacing what was stored there before. False when they could not be written.
    bool write(qint64 offset, const char* data, size_t length);
    // Hands the first `length` bytes to `sink` in order; false when they cannot be read.
    bool read(qint64 length, const std::function<void(const char*, size_t)>& sink);
    // Moves the first `length` bytes into the blob store and answers the blob id; the content is empty afterwards.
    QString commit(BlobStore& blobs, qint64 length);
    void discard();

private:
    QString m_path;
    // Memory mode: makes room for `end` bytes; m_lock must be held alone.
    void growTo(qint64 end);

    std::shared_mutex m_lock; // writes share it; growing, discard and commit take it alone
    QByteArray m_memory; // memory mode: its size is its capacity, bytes not yet written are undefined
    int m_fd = -1;
};

} // namespace tarnwick::fakecloud
