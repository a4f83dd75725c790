#include "app/providers/box/box_part_pipeline.h"

#include "app/encryption/sha1_digest.h"
#include "app/engine/concurrency/async_semaphore.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/services/app_logger.h"
#include "core/clock.h"

#include <QFile>

#include <vector>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BoxResumableUploader] ");

// A local failure of reading the file, in the uploader's own form.
TarnwickError readFailure(const QString& description)
{
    return TarnwickError::cannotOpenFile(
        std::make_exception_ptr(Error(QString::fromLatin1(tarnwickErrorDomain), -1, description)));
}

struct Chunk {
    qint64 index = 0;
    qint64 offset = 0;
    QByteArray bytes;
    // The part's SHA-1: Base64 for the upload's "Digest" header, hexadecimal as Box lists parts.
    QString digest;
    QString sha1Hex;
};

// Reads the file part after part, in order, on worker threads (one read at a time), and digests the whole file on
// the way.
class ChunkReader {
public:
    explicit ChunkReader(const QString& path)
        : m_file(path)
    {
    }

    void open()
    {
        if (!m_file.open(QIODevice::ReadOnly))
            throw readFailure(QStringLiteral("Cannot open file for reading"));
    }

    // `buffer` is a spare part buffer, used when nothing else holds it any more.
    Chunk read(qint64 index, qint64 offset, qint64 length, QByteArray buffer)
    {
        if (!m_file.seek(offset))
            throw TarnwickError::cannotOpenFile(
                std::make_exception_ptr(Error(QString::fromLatin1(tarnwickErrorDomain), -1, m_file.errorString())));
        if (buffer.isDetached() && buffer.capacity() >= length)
            buffer.resize(length);
        else
            buffer = QByteArray(length, Qt::Uninitialized);
        Chunk chunk { index, offset, std::move(buffer), {}, {} };
        qint64 filled = 0;
        while (filled < length) {
            const qint64 got = m_file.read(chunk.bytes.data() + filled, length - filled);
            if (got < 0)
                throw TarnwickError::cannotOpenFile(
                    std::make_exception_ptr(Error(QString::fromLatin1(tarnwickErrorDomain), -1, m_file.errorString())));
            if (got == 0)
                break;
            filled += got;
        }
        if (filled == 0)
            throw readFailure(QStringLiteral("Failed to read chunk data"));
        // The session was opened for the file's size: a shorter read means the file changed under the upload.
        if (filled != length)
            throw TarnwickError::cannotOpenFile(std::make_exception_ptr(
                TarnwickError::networkFailure(QStringLiteral("Read mismatch: expected %1 bytes at offset %2, got %3")
                                                  .arg(length)
                                                  .arg(offset)
                                                  .arg(filled))));
        m_whole.addData(chunk.bytes);
        const QByteArray digest = Sha1Digest::hash(chunk.bytes);
        chunk.digest = QString::fromLatin1(digest.toBase64());
        chunk.sha1Hex = QString::fromLatin1(digest.toHex());
        return chunk;
    }

    QString wholeFileSha1() const { return QString::fromLatin1(m_whole.result().toBase64()); }

private:
    QFile m_file;
    Sha1Digest m_whole;
};

// The state of one run shared by the reading loop and the parts in flight (all on the caller's thread).
struct Group {
    explicit Group(BoxPartPipeline::Run value)
        : run(std::move(value))
        , permits(run.maxConcurrentChunks)
        , completed(static_cast<size_t>(BoxPartPipeline::partCount(run.fileSize, run.partSize)), false)
    {
    }

    BoxPartPipeline::Run run;
    AsyncSemaphore permits;
    // Cancelled by the first failure, and by the caller's cancellation (through `link`, which lives as long as the
    // group).
    CancellationToken cancellation;
    QObject link;
    std::exception_ptr failure;
    QList<BoxCommitPart> parts;
    std::vector<bool> completed;
    // The buffers of sent parts, read into again: an upload allocates only as many as it has parts in flight, where
    // a new buffer for every part would leave the allocator holding tens of MiB of freed ones.
    std::vector<QByteArray> spareBuffers;

    QByteArray takeSpareBuffer()
    {
        if (spareBuffers.empty())
            return {};
        QByteArray buffer = std::move(spareBuffers.back());
        spareBuffers.pop_back();
        return buffer;
    }

    void fail(std::exception_ptr error)
    {
        if (failure)
            return;
        failure = std::move(error);
        cancellation.cancel();
    }

    void markCompleted(qint64 index, const BoxCommitPart& part)
    {
        parts.append(part);
        completed[static_cast<size_t>(index)] = true;
    }

    void saveState() const
    {
        // After a failure the saved state is the failure's to keep or drop (a session Box refused is gone); a part
        // whose answer was already on its way must not write it back.
        if (!run.stateKey || failure)
            return;
        ResumableUploadStateStore::UploadState state;
        state.filePath = *run.stateKey;
        state.fileSize = run.fileSize;
        state.lastModified = run.lastModified;
        state.sessionURLString = run.sessionID;
        state.uploadedOffset = BoxPartPipeline::unbrokenEnd(completed, run.partSize, run.fileSize);
        state.lastSaved = Clock::shared().now();
        ResumableUploadStateStore::shared().save(state);
    }
};

QCoro::Task<void> sendPart(std::shared_ptr<Group> group, Chunk chunk)
{
    const BoxPartPipeline::Run& run = group->run;
    BoxCommitPart part;
    std::exception_ptr failure;
    try {
        auto sending = BoxResumableUploader::uploadChunk(run.sessionID, chunk.bytes, chunk.offset, chunk.digest,
            run.accessToken, run.maxRetries, run.baseRetryDelay, run.fileSize, run.stateKey, group->cancellation);
        part = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        group->fail(failure);
    } else {
        const qint64 size = chunk.bytes.size();
        group->markCompleted(chunk.index, part);
        if (run.tracker)
            run.tracker->add(size);
        group->saveState();
    }
    group->spareBuffers.push_back(std::move(chunk.bytes));
    group->permits.signal();
}

} // namespace

qint64 BoxPartPipeline::partCount(qint64 fileSize, qint64 partSize)
{
    return partSize > 0 ? (fileSize + partSize - 1) / partSize : 0;
}

qint64 BoxPartPipeline::unbrokenEnd(const std::vector<bool>& completed, qint64 partSize, qint64 fileSize)
{
    qint64 index = 0;
    while (index < static_cast<qint64>(completed.size()) && completed[static_cast<size_t>(index)])
        ++index;
    return std::min(index * partSize, fileSize);
}

qint64 BoxPartPipeline::partLength(qint64 index, qint64 fileSize, qint64 partSize)
{
    return std::min(partSize, fileSize - index * partSize);
}

QCoro::Task<BoxPartPipeline::Outcome> BoxPartPipeline::uploadVersionParts(Run run)
{
    run.stateKey.reset();
    auto uploading = upload(std::move(run));
    Outcome outcome = co_await std::move(uploading);
    co_return outcome;
}

QCoro::Task<BoxPartPipeline::Outcome> BoxPartPipeline::uploadResumableParts(Run run)
{
    auto uploading = upload(std::move(run));
    Outcome outcome = co_await std::move(uploading);
    co_return outcome;
}

QCoro::Task<BoxPartPipeline::Outcome> BoxPartPipeline::upload(Run run)
{
    const auto group = std::make_shared<Group>(std::move(run));
    const Run& plan = group->run;
    const CancellationToken groupCancellation = group->cancellation;
    plan.cancellation.onCancelled(&group->link, [groupCancellation] { groupCancellation.cancel(); });
    if (plan.cancellation.isCancelled())
        group->cancellation.cancel();
    const auto reader = std::make_shared<ChunkReader>(plan.filePath);
    auto opening = runOnWorker([reader] { reader->open(); });
    co_await std::move(opening);

    const qint64 count = partCount(plan.fileSize, plan.partSize);
    for (qint64 index = 0; index < count; ++index) {
        auto permitting = group->permits.wait(group->cancellation);
        const bool permitted = co_await std::move(permitting);
        if (!permitted)
            break;
        const qint64 offset = index * plan.partSize;
        const qint64 length = partLength(index, plan.fileSize, plan.partSize);
        Chunk chunk;
        std::exception_ptr readError;
        try {
            auto reading = runOnWorker([reader, index, offset, length, buffer = group->takeSpareBuffer()]() mutable {
                return reader->read(index, offset, length, std::move(buffer));
            });
            chunk = co_await std::move(reading);
        } catch (...) {
            readError = std::current_exception();
        }
        if (readError) {
            group->fail(readError);
            group->permits.signal();
            break;
        }
        const auto held = plan.held.constFind(offset);
        if (held == plan.held.constEnd()) {
            auto sending = sendPart(group, std::move(chunk));
            Q_UNUSED(sending);
            continue;
        }
        group->permits.signal();
        group->spareBuffers.push_back(std::move(chunk.bytes));
        if (held->size != length || !BoxUploadRecords::sameHexDigest(held->sha1, chunk.sha1Hex)) {
            // The session holds other bytes for this range than the file has: it cannot make this file.
            if (plan.stateKey)
                ResumableUploadStateStore::shared().removeState(*plan.stateKey);
            group->fail(std::make_exception_ptr(TarnwickError::invalidSession(
                QStringLiteral("The session holds other bytes at offset %1 than the file").arg(offset))));
            break;
        }
        group->markCompleted(index, *held);
    }

    // Every part in flight gives its permit back when it ends, whatever its outcome.
    for (int permit = 0; permit < plan.maxConcurrentChunks; ++permit) {
        auto draining = group->permits.wait();
        co_await std::move(draining);
    }
    if (group->failure)
        std::rethrow_exception(group->failure);
    plan.cancellation.throwIfCancelled();
    co_return Outcome { group->parts, reader->wholeFileSha1() };
}

} // namespace tarnwick
