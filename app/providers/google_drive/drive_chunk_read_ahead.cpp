#include "app/providers/google_drive/drive_chunk_read_ahead.h"

#include "app/providers/google_drive/drive_upload_run.h"

#include <algorithm>

namespace tarnwick {

DriveChunkReadAhead::DriveChunkReadAhead(std::shared_ptr<DriveUploadRun> upload)
    : m_upload(std::move(upload))
{
}

QCoro::Task<QByteArray> DriveChunkReadAhead::read(qint64 offset, qint64 length)
{
    QByteArray bytes;
    if (m_pending && m_pending->offset == offset) {
        auto taking = takePending(length);
        bytes = co_await std::move(taking);
    } else {
        auto settling = settle();
        co_await std::move(settling);
        auto reading = m_upload->readChunk(offset, length);
        bytes = co_await std::move(reading);
    }
    const qint64 next = offset + bytes.size();
    if (!bytes.isEmpty() && next < m_upload->total) {
        const qint64 nextLength = std::min(length, m_upload->total - next);
        m_pending.emplace(Pending { next, nextLength, m_upload->readChunk(next, nextLength) });
    }
    co_return bytes;
}

void DriveChunkReadAhead::prefetch(qint64 offset, qint64 length)
{
    if (!m_pending && length > 0)
        m_pending.emplace(Pending { offset, length, m_upload->readChunk(offset, length) });
}

QCoro::Task<QByteArray> DriveChunkReadAhead::takePending(qint64 length)
{
    const qint64 offset = m_pending->offset;
    const qint64 asked = m_pending->length;
    QCoro::Task<QByteArray> reading = std::move(m_pending->reading);
    m_pending.reset();
    QByteArray bytes = co_await std::move(reading);
    if (bytes.size() > length) {
        bytes.truncate(length);
    } else if (bytes.size() == asked && asked < length) {
        // The chunk grew since the guess: the rest follows the guessed part.
        auto readingRest = m_upload->readChunk(offset + asked, length - asked);
        bytes.append(co_await std::move(readingRest));
    }
    co_return bytes;
}

QCoro::Task<void> DriveChunkReadAhead::settle()
{
    if (!m_pending)
        co_return;
    QCoro::Task<QByteArray> reading = std::move(m_pending->reading);
    m_pending.reset();
    try {
        co_await std::move(reading);
    } catch (...) {
        // A guess nobody asked for: its failure, if it matters, comes again with the read that replaces it.
    }
}

} // namespace tarnwick
