#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <memory>
#include <optional>

namespace tarnwick {

struct DriveUploadRun;

// Reads the chunks of one upload, each next one while the one before is on the wire: read only once the loop asks
// for it, a chunk leaves the connection idle for as long as its read takes (a few milliseconds per 8 MiB, a tenth of
// the chunk's time on a fast link). The guess is that the next chunk starts where the last one ended and is as long;
// when the loop asks for another range, the guess gives what it can (its beginning) or is dropped.
//
// One read runs at a time. settle() must have returned before the upload's run goes away.
class DriveChunkReadAhead {
public:
    explicit DriveChunkReadAhead(std::shared_ptr<DriveUploadRun> upload);

    // Up to `length` bytes from `offset` (fewer at the end of the file), as DriveUploadRun::readChunk reads them, and
    // starts reading the bytes after them. Throws what the read throws.
    QCoro::Task<QByteArray> read(qint64 offset, qint64 length);
    // Starts reading the range the loop is expected to ask for first, unless a read is already running.
    void prefetch(qint64 offset, qint64 length);
    // Waits for a read still running and drops it, whatever its outcome.
    QCoro::Task<void> settle();

private:
    struct Pending {
        qint64 offset = 0;
        qint64 length = 0;
        QCoro::Task<QByteArray> reading;
    };

    QCoro::Task<QByteArray> takePending(qint64 length);

    std::shared_ptr<DriveUploadRun> m_upload;
    std::optional<Pending> m_pending;
};

} // namespace tarnwick
