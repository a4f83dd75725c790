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

} // namespace

QCoro::Task<QString> DriveChunkTransfer::run(
    std::shared_ptr<DriveUploadRun> upload, qint64 startOffset, std::shared_ptr<DriveChunkReadAhead> reader)
{
    const DriveUploadConfig config = upload->request.config;
    const CancellationToken cancellation = upload->request.cancellation;
    AdaptiveRuntimePolicy policy(config.chunkSize, false);
    qint64 offset = startOffset;
    qint64 chunkSize = policy.current();
    int attempt = 0;

    for (;;) {
        if (cancellation.isCancelled())
            throw StorageError::cancelled();

        if (offset >= upload->total) {
            // Every byte went out but no answer named the finished file: only Drive can say whether it is complete.
            auto asking = upload->queryStatus();
            const HttpReply status = co_await std::move(asking);
            const std::optional<QString> id
                = status.isSuccess() ? DriveUploadReplies::fileID(status.body) : std::nullopt;
            if (id)
                co_return upload->complete(*id);
            if (status.status == 404 || status.status == 410)
                throwSessionGone(*upload, QStringLiteral("status query"), status.status);
            const qint64 held = heldOffset(status.headers);
            if (status.status != 308 || held >= upload->total)
                throw DriveUploadError::unexpectedResponse();
            upload->saveOffset(held);
            logNoProgress(offset, held, ++attempt);
            if (attempt > config.maxRetries)
                throw TarnwickError::aborted();
            offset = held;
            continue;
        }

        auto reading = reader->read(offset, std::min(upload->total - offset, chunkSize));
        const QByteArray chunk = co_await std::move(reading);
        if (chunk.isEmpty())
            throw DriveUploadError::unexpectedResponse();

        QElapsedTimer timer;
        timer.start();
        std::exception_ptr failure;
        std::optional<HttpReply> answer;
        try {
            auto sending = DriveRequestRetry::sendWithRetry(DriveResumableSession::chunk(upload->sessionURL, offset,
                                                                chunk, upload->total, upload->request.accessToken),
                upload->request.session, config.maxRetries, config.baseRetryDelay, cancellation);
            answer = co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e9;

        if (answer) {
            const HttpReply& reply = *answer;
            if (reply.isSuccess()) {
                policy.recordThroughput(chunk.size(), elapsed);
                chunkSize = policy.nextChunkSize(chunkSize, reply.status, elapsed);
                const std::optional<QString> id = DriveUploadReplies::fileID(reply.body);
                if (id)
                    co_return upload->complete(*id);
                failure = std::make_exception_ptr(
                    TarnwickError::unexpectedResponse(QStringLiteral("Unexpected response from server")));
            } else if (reply.status == 308) {
                const qint64 newOffset = heldOffset(reply.headers);
                upload->saveOffset(newOffset);
                upload->sendFraction(newOffset);
                policy.recordThroughput(chunk.size(), elapsed);
                chunkSize = policy.nextChunkSize(chunkSize, 308, elapsed);
                if (newOffset > offset) {
                    offset = newOffset;
                    attempt = 0;
                    continue;
                }
                logNoProgress(offset, newOffset, ++attempt);
                if (attempt > config.maxRetries)
                    throw TarnwickError::aborted();
                auto pausing = Sleeper::shared().sleepCancellable(noProgressPause, cancellation);
                co_await std::move(pausing);
                offset = newOffset;
                if (!cancellation.isCancelled())
                    continue;
                failure = std::make_exception_ptr(StorageError::cancelled());
            } else if (reply.status == 401) {
                throw TarnwickError::authFailure(QStringLiteral("Unauthorized"));
            } else if (reply.status == 403) {
                chunkSize = policy.nextChunkSize(chunkSize, 403, elapsed);
                throwForbidden(reply);
            } else if (reply.status == 404 || reply.status == 410) {
                throwSessionGone(*upload, QStringLiteral("chunk upload"), reply.status);
            } else if (reply.status == 400) {
                throwBadRequest(*upload, reply, offset);
            } else if (reply.status == 416) {
                // Drive refused the range: ask what it holds and go on from there.
                chunkSize = policy.nextChunkSize(chunkSize, 416, elapsed);
                std::optional<HttpReply> status;
                try {
                    auto asking = upload->queryStatus();
                    status = co_await std::move(asking);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (status) {
                    const std::optional<QString> id
                        = status->isSuccess() ? DriveUploadReplies::fileID(status->body) : std::nullopt;
                    if (id)
                        co_return upload->complete(*id);
                    if (status->status == 308) {
                        offset = heldOffset(status->headers);
                        upload->saveOffset(offset);
                        upload->sendFraction(offset);
                        attempt = 0;
                        continue;
                    }
                    failure = std::make_exception_ptr(TarnwickError::from(status->status, status->body));
                }
            } else {
                chunkSize = policy.nextChunkSize(chunkSize, reply.status, elapsed);
                failure = std::make_exception_ptr(TarnwickError::from(reply.status, reply.body));
            }
        }

        if (!failure)
            failure = std::make_exception_ptr(DriveUploadError::unexpectedResponse());
        if (DriveRequestRetry::isNonRetryable(failure))
            std::rethrow_exception(failure);
        ++attempt;
        chunkSize = policy.nextChunkSize(chunkSize, -1, std::nullopt);
        if (attempt > config.maxRetries)
            std::rethrow_exception(failure);
        const double delay
            = RetryPolicy::delay(attempt, config.baseRetryDelay, maximumBackoff, RetryPolicy::uniformJitter(0.1, 0.2));
        auto waiting = upload->request.session->waitBeforeRetry(upload->sessionURL,
            std::chrono::milliseconds(static_cast<qint64>(delay * 1000.0)), failedInTransport(failure), cancellation);
        co_await std::move(waiting);
    }
}

} // namespace tarnwick
