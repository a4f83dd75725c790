/*
 * Sends a range of equal-length file blocks to a Dropbox concurrent upload session, with several
 * appends in flight at once. `uploadChunksInParallel` starts one `runChunk` coroutine per block
 * and does not await it; a shared `GroupState` is the only link between them. Each block reads its
 * bytes on a worker, then appends them with retries. When it ends, it lowers `active`, records the
 * first failure and wakes the body through a promise. Each success feeds `markAppended`, whose
 * unbroken run is saved as the resumable byte offset. The caller's cancellation is forwarded into
 * the group's own token, which the body also cancels on the first failure.
 */
#include "app/providers/dropbox/dropbox_chunk_group.h"

#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/providers/dropbox/dropbox_error_classifier.h"
#include "app/providers/dropbox/dropbox_progress_tracker.h"
#include "app/services/app_logger.h"
#include "core/cancellation_token.h"
#include "core/file_system_error.h"
#include "core/sleeper.h"
#include "core/storage/storage_error.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <chrono>
#include <set>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[DropboxResumableUploader] ");

// The blocks of one call in flight, the first failure, and the run of appended blocks.
struct GroupState {
    // Blocks started and not yet ended. The body keeps this at or below `maxConcurrentChunks` and
    // waits for it to reach zero before returning.
    int active = 0;
    // Only the first failure is kept; failures from other blocks are dropped.
    std::exception_ptr firstFailure;
    // Cancelled by the first failure, and by the caller's cancellation (through `link`, which lives as long as the
    // group).
    CancellationToken cancellation;
    QObject link;
    // The body waiting for a block to end, when it waits.
    std::shared_ptr<QPromise<void>> waiter;
    // The first block not yet known to be appended, and the appended blocks after it.
    qint64 unbrokenEnd = 0;
    // Indices of appended blocks past the first gap. They are drained into `unbrokenEnd` once the
    // gap closes.
    std::set<qint64> appendedAhead;

    // The waiter is cleared before it is finished, so each promise is finished at most once and a
    // wake with no waiter does nothing.
    void wake()
    {
        if (!waiter)
            return;
        const std::shared_ptr<QPromise<void>> woken = std::move(waiter);
        waiter.reset();
        woken->finish();
    }

    // Records block `index` as appended; the end of the unbroken run, in blocks.
    qint64 markAppended(qint64 index)
    {
        appendedAhead.insert(index);
        while (!appendedAhead.empty() && *appendedAhead.begin() == unbrokenEnd) {
            appendedAhead.erase(appendedAhead.begin());
            ++unbrokenEnd;
        }
        return unbrokenEnd;
    }
};

Error cannotOpen()
{
    return Error(QStringLiteral("Tarnwick"), -1, QStringLiteral("Cannot open file for reading"));
}

// Each call opens its own file, so parallel reads share no file position. Every failure, including
// a read that returns zero or fewer bytes than asked, is thrown as `cannotOpenFile` with a
// different inner error.
QByteArray readBlock(const QString& path, qint64 offset, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TarnwickError::cannotOpenFile(std::make_exception_ptr(cannotOpen()));
    if (!file.seek(offset))
        throw TarnwickError::cannotOpenFile(
            std::make_exception_ptr(FileSystemError::fromDevice(file, QStringLiteral("seek in"), path)));
    // The buffer is left unfilled because the function either reads all `length` bytes into it or
    // throws.
    QByteArray data(length, Qt::Uninitialized);
    const qint64 count = file.read(data.data(), length);
    if (count < 0)
        throw TarnwickError::cannotOpenFile(
            std::make_exception_ptr(FileSystemError::fromDevice(file, QStringLiteral("read"), path)));
    if (count == 0)
        throw TarnwickError::cannotOpenFile(std::make_exception_ptr(
            TarnwickError::unexpectedResponse(QStringLiteral("Unexpected response from server"))));
    if (count != length)
        throw TarnwickError::cannotOpenFile(std::make_exception_ptr(
            TarnwickError::networkFailure(QStringLiteral("Read mismatch: expected %1 bytes at offset %2, got %3")
                                              .arg(length)
                                              .arg(offset)
                                              .arg(count))));
    return data;
}

std::chrono::milliseconds retryWait(int attempt, double baseRetryDelay)
{
    return std::chrono::milliseconds(qRound64((attempt + 1) * baseRetryDelay * 1000.0));
}

// A case-insensitive text match, so a 400 is caught even when the classifier reports no status.
bool mentionsBadRequest(const QString& description)
{
    const QString lower = description.toLower();
    return lower.contains(QLatin1String("bad request")) || lower.contains(QLatin1String("error 400"))
        || lower.contains(QLatin1String("invalid request"));
}

// What one failed append means for the block, as the error to end it with; may drop the saved state.
std::exception_ptr classifyAppendFailure(
    const DropboxSessionUpload& upload, qint64 offset, qint64 count, const DropboxClientError& error)
{
    // The 400 check comes first, so a 400 removes the saved state even when it is also an
    // unusable-session error. An auth failure keeps the saved state. Anything else becomes a
    // network failure that carries the client's description.
    const bool statusIs400 = DropboxErrorClassifier().httpStatus(error) == 400;
    if (statusIs400 || mentionsBadRequest(error.description())) {
        AppLogger::log(tag
                + QStringLiteral("chunk upload failed at offset %1/%2: HTTP 400 Bad Request%3 - likely session/file "
                                 "size mismatch")
                      .arg(offset)
                      .arg(upload.fileSize)
                      .arg(statusIs400 ? QString() : QStringLiteral(" (detected via error message)")),
            LogLevel::Warn);
        AppLogger::log(tag + QStringLiteral("Clearing session state due to HTTP 400 - will retry with new session"),
            LogLevel::Warn);
        upload.removeState();
        return std::make_exception_ptr(TarnwickError::invalidSession(
            QStringLiteral("Session invalidated due to HTTP 400 (likely file size mismatch)")));
    }
    // Dropbox no longer knows the session (it expired, or a resumed one is gone): only a new one can go on.
    if (error.isUnusableSession()) {
        AppLogger::log(tag + QStringLiteral("Session expired/invalid during resume, clearing state and restarting: ")
                + upload.sessionId,
            LogLevel::Warn);
        upload.removeState();
        return std::make_exception_ptr(TarnwickError::invalidSession(QStringLiteral("Invalid or expired session")));
    }
    if (error.isAuthError())
        return std::make_exception_ptr(TarnwickError::authFailure(QStringLiteral("Unauthorized")));
    AppLogger::log(
        tag + QStringLiteral("Append failed: offset=%1, size=%2, error=%3").arg(offset).arg(count).arg(error.detail()),
        LogLevel::Error);
    return std::make_exception_ptr(
        TarnwickError::networkFailure(QStringLiteral("Upload session append failed: ") + error.description()));
}

// The block is read once, and only the append is retried, for up to `maxRetries` + 1 attempts
// whatever the error. On success it adds to the tracker and saves the unbroken run as a byte
// offset. For example, with 4 MiB blocks starting at 0, once blocks 0 and 2 are done the saved
// offset is 4194304.
QCoro::Task<void> appendChunk(
    std::shared_ptr<GroupState> group, DropboxSessionUpload upload, qint64 offset, qint64 length)
{
    auto reading = DropboxChunkGroup::readChunk(upload.filePath, offset, length);
    const QByteArray data = co_await std::move(reading);
    const qint64 count = data.size();
    for (int attempt = 0;; ++attempt) {
        // The error is kept in `failure` rather than handled inside `catch`, because C++ does not
        // allow `co_await` in a handler, and the retry needs to sleep.
        std::exception_ptr failure;
        try {
            if (group->cancellation.isCancelled())
                throw StorageError::cancelled();
            auto appending = upload.client->appendToSession(upload.sessionId, offset, false, data);
            co_await std::move(appending);
        } catch (const DropboxClientError& error) {
            failure = classifyAppendFailure(upload, offset, count, error);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            break;
        // Cancellation is checked again here, so a cancelled group stops retrying and throws the
        // last error.
        if (attempt >= upload.config.maxRetries || group->cancellation.isCancelled())
            std::rethrow_exception(failure);
        auto waiting
            = Sleeper::shared().sleepCancellable(retryWait(attempt, upload.config.baseRetryDelay), group->cancellation);
        co_await std::move(waiting);
    }
    AppLogger::log(tag
            + QStringLiteral("Chunk %1 completed successfully (offset: %2, size: %3)")
                  .arg(offset / length)
                  .arg(offset)
                  .arg(count),
        LogLevel::Debug);
    upload.tracker->add(count);
    const qint64 unbrokenBlocks = group->markAppended(offset / length);
    upload.saveState(unbrokenBlocks * length);
}

// Never throws. The decrement and wake come after the `try`, so every started block lowers
// `active` exactly once, even when it fails.
QCoro::Task<void> runChunk(std::shared_ptr<GroupState> group, DropboxSessionUpload upload, qint64 offset, qint64 length)
{
    try {
        auto appending = appendChunk(group, std::move(upload), offset, length);
        co_await std::move(appending);
    } catch (...) {
        if (!group->firstFailure)
            group->firstFailure = std::current_exception();
    }
    --group->active;
    group->wake();
}

// Installs a fresh, started promise as the single waiter. The body resumes when some `runChunk`
// calls `wake`.
QCoro::Task<void> nextChunkEnds(std::shared_ptr<GroupState> group)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    group->waiter = promise;
    QFuture<void> ended = promise->future();
    co_await ended;
}

} // namespace

// `readBlock` runs off the calling thread through `runOnWorker`.
QCoro::Task<QByteArray> DropboxChunkGroup::readChunk(QString filePath, qint64 offset, qint64 length)
{
    return runOnWorker([filePath, offset, length] { return readBlock(filePath, offset, length); });
}

QCoro::Task<void> DropboxChunkGroup::uploadChunksInParallel(
    DropboxSessionUpload upload, qint64 firstChunk, qint64 endChunk, qint64 chunkLength)
{
    auto group = std::make_shared<GroupState>();
    // The unbroken run counts from the first block of this call, so the saved offsets start there.
    group->unbrokenEnd = firstChunk;
    const CancellationToken groupCancellation = group->cancellation;
    // `link` bounds the connection to the group's lifetime. The check below covers a caller who
    // cancelled before the connection was made.
    upload.cancellation.onCancelled(&group->link, [groupCancellation] { groupCancellation.cancel(); });
    if (upload.cancellation.isCancelled())
        group->cancellation.cancel();
    // Captured by reference, which is valid because the lambda is used only inside this body.
    const auto stopped = [&group, &upload] { return group->firstFailure || upload.cancellation.isCancelled(); };
    for (qint64 chunk = firstChunk; chunk < endChunk && !stopped(); ++chunk) {
        // The sliding window: while it is full, the body waits for any one block to end.
        while (group->active >= upload.config.maxConcurrentChunks && !stopped()) {
            auto ending = nextChunkEnds(group);
            co_await std::move(ending);
        }
        if (stopped())
            break;
        const qint64 offset = chunk * chunkLength;
        AppLogger::log(tag
                + QStringLiteral("Adding chunk %1 to parallel group (offset: %2, active: %3)")
                      .arg(chunk)
                      .arg(offset)
                      .arg(group->active),
            LogLevel::Debug);
        ++group->active;
        // The child task runs on its own and keeps `group` alive through its `shared_ptr` copy.
        // Its end is seen only through `active` and `wake`.
        auto child = runChunk(group, upload, offset, chunkLength);
        Q_UNUSED(child);
    }
    // After a failure the blocks not yet sent give up at their next attempt; the ones on the wire run to their end
    // (unless the caller cancelled, which aborts them).
    if (group->firstFailure)
        group->cancellation.cancel();
    // Reached on every path, cancellation included, so no block is still running when this call
    // ends.
    while (group->active > 0) {
        auto ending = nextChunkEnds(group);
        co_await std::move(ending);
    }
    if (group->firstFailure)
        std::rethrow_exception(group->firstFailure);
    // When the caller cancelled but no block failed, the call still ends with an exception rather
    // than as a success.
    upload.cancellation.throwIfCancelled();
    AppLogger::log(tag
            + QStringLiteral("All %1 chunks completed successfully for file %2")
                  .arg(endChunk)
                  .arg(QFileInfo(upload.filePath).fileName()),
        LogLevel::Debug);
}

} // namespace tarnwick
