#include "app/providers/google_drive/drive_chunk_transfer.h"

#include "app/engine/concurrency/adaptive_runtime_policy.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/google_drive/drive_chunk_read_ahead.h"
#include "app/providers/google_drive/drive_request_retry.h"
#include "app/providers/google_drive/drive_resumable_session.h"
#include "app/providers/google_drive/drive_upload_error.h"
#include "app/providers/google_drive/drive_upload_replies.h"
#include "app/providers/google_drive/drive_upload_run.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/services/app_logger.h"
#include "app/services/errors/network_request_error.h"
#include "core/retry/retry_policy.h"
#include "core/sleeper.h"
#include "core/storage/storage_error.h"

#include <QElapsedTimer>

namespace tarnwick {

namespace {

constexpr double maximumBackoff = 60.0;
constexpr std::chrono::seconds noProgressPause { 1 };

const QString expiredSession = QStringLiteral("Invalid or expired session URL");

// The next offset a 308 names: one past the end of its "Range", or 0 when it names none (Drive holds nothing).
qint64 heldOffset(const HTTPHeaders& headers)
{
    const std::optional<qint64> end = DriveUploadReplies::rangeEnd(headers);
    return end ? *end + 1 : 0;
}

bool failedInTransport(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkRequestError&) {
        return true;
    } catch (...) {
        return false;
    }
}

[[noreturn]] void throwSessionGone(const DriveUploadRun& upload, const QString& what, int status)
{
    AppLogger::log(QStringLiteral("[DriveUploader] ") + what + QStringLiteral(" returned ") + QString::number(status)
            + QStringLiteral(" — clearing stale session state"),
        LogLevel::Warn);
    upload.forgetSession();
    throw TarnwickError::invalidSession(expiredSession);
}

[[noreturn]] void throwForbidden(const HttpReply& reply)
{
    const std::optional<QString> text = DriveUploadReplies::bodyText(reply.body);
    AppLogger::log(QStringLiteral("[DriveResumableUploader] 403 Forbidden response: ")
            + text.value_or(QStringLiteral("<no-body>")),
        LogLevel::Warn);
    for (const QString& reason : DriveUploadReplies::errorReasons(reply.body)) {
        if (reason.contains(QStringLiteral("storageQuotaExceeded")))
            throw TarnwickError::quotaExceeded();
    }
    throw TarnwickError::authFailure(text.value_or(QStringLiteral("Forbidden")));
}

[[noreturn]] void throwBadRequest(const DriveUploadRun& upload, const HttpReply& reply, qint64 offset)
{
    AppLogger::log(QStringLiteral("[DriveUploader] chunk upload failed at offset ") + QString::number(offset) + u'/'
            + QString::number(upload.total) + QStringLiteral(": ") + DriveUploadReplies::badRequestDetail(reply.body),
        LogLevel::Warn);
    AppLogger::log(
        QStringLiteral("[DriveUploader] Clearing session state due to HTTP 400 - will retry with new session"),
        LogLevel::Warn);
    upload.forgetSession();
    throw TarnwickError::invalidSession(
        QStringLiteral("Session invalidated due to HTTP 400 (likely file size mismatch)"));
}

void logNoProgress(qint64 offset, qint64 newOffset, int attempt)
{
    AppLogger::log(QStringLiteral("[DriveUploader] 308 response made no progress (offset ") + QString::number(offset)
            + QStringLiteral(" -> ") + QString::number(newOffset) + QStringLiteral(") — treating as retry attempt ")
            + QString::number(attempt),
        LogLevel::Warn);
}

// What the turns of one transfer share: the upload, where Drive stands, the chunk size and the failed turns in a row.
struct ChunkRun {
    ChunkRun(std::shared_ptr<DriveUploadRun> run, qint64 startOffset, std::shared_ptr<DriveChunkReadAhead> chunkReader)
        : upload(std::move(run))
        , reader(std::move(chunkReader))
        , config(upload->request.config)
        , cancellation(upload->request.cancellation)
        , policy(config.chunkSize, false)
        , offset(startOffset)
        , chunkSize(policy.current())
    {
    }

    std::shared_ptr<DriveUploadRun> upload;
    std::shared_ptr<DriveChunkReadAhead> reader;
    const DriveUploadConfig config;
    const CancellationToken cancellation;
    AdaptiveRuntimePolicy policy;
    qint64 offset;
    qint64 chunkSize;
    int attempt = 0;
};

// How one turn ended: Drive named the finished file, the next turn goes at once, or the turn failed and is tried
// again after a pause.
struct ChunkTurn {
    std::optional<QString> fileID;
    bool goOn = false;
    std::exception_ptr failure;

    static ChunkTurn finished(QString id) { return ChunkTurn { std::move(id), false, nullptr }; }
    static ChunkTurn next() { return ChunkTurn { std::nullopt, true, nullptr }; }
    static ChunkTurn failed(std::exception_ptr failure)
    {
        return ChunkTurn { std::nullopt, false, std::move(failure) };
    }
};

// A 308 that made no progress counts as a failed attempt; too many of them abort the upload.
void countNoProgress(ChunkRun& run, qint64 newOffset)
{
    logNoProgress(run.offset, newOffset, ++run.attempt);
    if (run.attempt > run.config.maxRetries)
        throw TarnwickError::aborted();
}

// Every byte went out but no answer named the finished file: only Drive can say whether it is complete.
QCoro::Task<ChunkTurn> confirmCompletion(std::shared_ptr<ChunkRun> run)
{
    auto asking = run->upload->queryStatus();
    const HttpReply status = co_await std::move(asking);
    const std::optional<QString> id = status.isSuccess() ? DriveUploadReplies::fileID(status.body) : std::nullopt;
    if (id)
        co_return ChunkTurn::finished(*id);
    if (status.status == 404 || status.status == 410)
        throwSessionGone(*run->upload, QStringLiteral("status query"), status.status);
    const qint64 held = heldOffset(status.headers);
    if (status.status != 308 || held >= run->upload->total)
        throw DriveUploadError::unexpectedResponse();
    run->upload->saveOffset(held);
    countNoProgress(*run, held);
    run->offset = held;
    co_return ChunkTurn::next();
}

// A 308 after a chunk: Drive holds the bytes its "Range" names. Without progress, a short pause before the same
// offset goes again.
QCoro::Task<ChunkTurn> followHeld(std::shared_ptr<ChunkRun> run, HTTPHeaders headers, qint64 chunkBytes, double elapsed)
{
    const qint64 newOffset = heldOffset(headers);
    run->upload->saveOffset(newOffset);
    run->upload->sendFraction(newOffset);
    run->policy.recordThroughput(chunkBytes, elapsed);
    run->chunkSize = run->policy.nextChunkSize(run->chunkSize, 308, elapsed);
    if (newOffset > run->offset) {
        run->offset = newOffset;
        run->attempt = 0;
        co_return ChunkTurn::next();
    }
    countNoProgress(*run, newOffset);
    auto pausing = Sleeper::shared().sleepCancellable(noProgressPause, run->cancellation);
    co_await std::move(pausing);
    run->offset = newOffset;
    if (!run->cancellation.isCancelled())
        co_return ChunkTurn::next();
    co_return ChunkTurn::failed(std::make_exception_ptr(StorageError::cancelled()));
}

// Drive refused the range: ask what it holds and go on from there.
QCoro::Task<ChunkTurn> followRefusedRange(std::shared_ptr<ChunkRun> run)
{
    std::optional<HttpReply> status;
    try {
        auto asking = run->upload->queryStatus();
        status = co_await std::move(asking);
    } catch (...) {
        co_return ChunkTurn::failed(std::current_exception());
    }
    const std::optional<QString> id = status->isSuccess() ? DriveUploadReplies::fileID(status->body) : std::nullopt;
    if (id)
        co_return ChunkTurn::finished(*id);
    if (status->status != 308)
        co_return ChunkTurn::failed(std::make_exception_ptr(TarnwickError::from(status->status, status->body)));
    run->offset = heldOffset(status->headers);
    run->upload->saveOffset(run->offset);
    run->upload->sendFraction(run->offset);
    run->attempt = 0;
    co_return ChunkTurn::next();
}

// Drive's answer to one chunk.
QCoro::Task<ChunkTurn> followAnswer(std::shared_ptr<ChunkRun> run, HttpReply reply, qint64 chunkBytes, double elapsed)
{
    if (reply.isSuccess()) {
        run->policy.recordThroughput(chunkBytes, elapsed);
        run->chunkSize = run->policy.nextChunkSize(run->chunkSize, reply.status, elapsed);
        const std::optional<QString> id = DriveUploadReplies::fileID(reply.body);
        if (id)
            co_return ChunkTurn::finished(*id);
        co_return ChunkTurn::failed(std::make_exception_ptr(
            TarnwickError::unexpectedResponse(QStringLiteral("Unexpected response from server"))));
    }
    switch (reply.status) {
    case 308: {
        auto following = followHeld(run, reply.headers, chunkBytes, elapsed);
        co_return co_await std::move(following);
    }
    case 401:
        throw TarnwickError::authFailure(QStringLiteral("Unauthorized"));
    case 403:
        run->chunkSize = run->policy.nextChunkSize(run->chunkSize, 403, elapsed);
        throwForbidden(reply);
    case 404:
    case 410:
        throwSessionGone(*run->upload, QStringLiteral("chunk upload"), reply.status);
    case 400:
        throwBadRequest(*run->upload, reply, run->offset);
    case 416: {
        run->chunkSize = run->policy.nextChunkSize(run->chunkSize, 416, elapsed);
        auto asking = followRefusedRange(run);
        co_return co_await std::move(asking);
    }
    default:
        run->chunkSize = run->policy.nextChunkSize(run->chunkSize, reply.status, elapsed);
        co_return ChunkTurn::failed(std::make_exception_ptr(TarnwickError::from(reply.status, reply.body)));
    }
}

// Reads the chunk at the current offset (the read-ahead may hold it already) and sends it.
QCoro::Task<ChunkTurn> sendNextChunk(std::shared_ptr<ChunkRun> run)
{
    DriveUploadRun& upload = *run->upload;
    auto reading = run->reader->read(run->offset, std::min(upload.total - run->offset, run->chunkSize));
    const QByteArray chunk = co_await std::move(reading);
    if (chunk.isEmpty())
        throw DriveUploadError::unexpectedResponse();

    QElapsedTimer timer;
    timer.start();
    std::optional<HttpReply> answer;
    try {
        auto sending = DriveRequestRetry::sendWithRetry(DriveResumableSession::chunk(upload.sessionURL, run->offset,
                                                            chunk, upload.total, upload.request.accessToken),
            upload.request.session, run->config.maxRetries, run->config.baseRetryDelay, run->cancellation);
        answer = co_await std::move(sending);
    } catch (...) {
        co_return ChunkTurn::failed(std::current_exception());
    }
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    auto following = followAnswer(run, std::move(*answer), chunk.size(), elapsed);
    co_return co_await std::move(following);
}

// A failed turn: fatal failures and the last allowed attempt end the upload; else a smaller chunk after a backoff.
QCoro::Task<void> pauseBeforeRetry(std::shared_ptr<ChunkRun> run, std::exception_ptr failure)
{
    if (!failure)
        failure = std::make_exception_ptr(DriveUploadError::unexpectedResponse());
    if (DriveRequestRetry::isNonRetryable(failure))
        std::rethrow_exception(failure);
    ++run->attempt;
    run->chunkSize = run->policy.nextChunkSize(run->chunkSize, -1, std::nullopt);
    if (run->attempt > run->config.maxRetries)
        std::rethrow_exception(failure);
    const double delay = RetryPolicy::delay(
        run->attempt, run->config.baseRetryDelay, maximumBackoff, RetryPolicy::uniformJitter(0.1, 0.2));
    auto waiting = run->upload->request.session->waitBeforeRetry(run->upload->sessionURL,
        std::chrono::milliseconds(static_cast<qint64>(delay * 1000.0)), failedInTransport(failure), run->cancellation);
    co_await std::move(waiting);
}

} // namespace

QCoro::Task<QString> DriveChunkTransfer::run(
    std::shared_ptr<DriveUploadRun> upload, qint64 startOffset, std::shared_ptr<DriveChunkReadAhead> reader)
{
    auto run = std::make_shared<ChunkRun>(upload, startOffset, std::move(reader));
    for (;;) {
        if (run->cancellation.isCancelled())
            throw StorageError::cancelled();
        ChunkTurn turn;
        if (run->offset >= upload->total) {
            auto confirming = confirmCompletion(run);
            turn = co_await std::move(confirming);
        } else {
            auto sending = sendNextChunk(run);
            turn = co_await std::move(sending);
        }
        if (turn.fileID)
            co_return upload->complete(*turn.fileID);
        if (turn.goOn)
            continue;
        auto pausing = pauseBeforeRetry(run, turn.failure);
        co_await std::move(pausing);
    }
}

} // namespace tarnwick
