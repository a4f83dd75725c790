#include "app/providers/google_drive/drive_request_retry.h"

#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/google_drive/drive_upload_error.h"
#include "app/providers/google_drive/drive_upload_replies.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/services/app_logger.h"
#include "core/random_source.h"
#include "core/retry/retry_policy.h"
#include "core/storage/storage_error.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

constexpr double maximumBackoff = 60.0;

std::chrono::milliseconds backoff(int attempt, double baseRetryDelay)
{
    const double seconds
        = RetryPolicy::delay(attempt, baseRetryDelay, maximumBackoff, RetryPolicy::uniformJitter(0.1, 0.2));
    return std::chrono::milliseconds(static_cast<qint64>(seconds * 1000.0));
}

std::chrono::milliseconds serverDelay(double seconds)
{
    return std::chrono::milliseconds(
        static_cast<qint64>(std::min(seconds, DriveRequestRetry::maximumServerDelay) * 1000.0));
}

bool isRetryableStatus(int status)
{
    return status == 429 || (status >= 500 && status <= 599);
}

bool isRateLimited(const HttpReply& reply)
{
    const QStringList reasons = DriveUploadReplies::errorReasons(reply.body);
    return reasons.contains(QStringLiteral("rateLimitExceeded"))
        || reasons.contains(QStringLiteral("userRateLimitExceeded"));
}

bool isNonRetryableStatus(std::optional<int> status)
{
    return status == 400 || status == 404 || status == 410;
}

} // namespace

QCoro::Task<HttpReply> DriveRequestRetry::sendWithRetry(DriveRequest request,
    std::shared_ptr<DriveUploadSession> session, int maxRetries, double baseRetryDelay, CancellationToken cancellation)
{
    std::exception_ptr lastTransportFailure;
    for (int attempt = 0;; ++attempt) {
        if (attempt > maxRetries) {
            if (lastTransportFailure)
                std::rethrow_exception(lastTransportFailure);
            throw DriveUploadError::aborted();
        }
        std::chrono::milliseconds wait { 0 };
        bool transportFailed = false;
        try {
            auto sending = session->send(request, cancellation);
            HttpReply reply = co_await std::move(sending);
            if (reply.status == 403 && isRateLimited(reply)) {
                AppLogger::log(QStringLiteral("[DriveUploader] request received 403 (Rate Limit) — will retry attempt=")
                        + QString::number(attempt + 1),
                    LogLevel::Warn);
                wait = backoff(attempt + 1, baseRetryDelay);
            } else if (isRetryableStatus(reply.status)) {
                const std::optional<double> asked = DriveUploadReplies::retryAfterDelay(reply.headers);
                wait = asked ? serverDelay(*asked) : backoff(attempt + 1, baseRetryDelay);
            } else {
                co_return reply;
            }
        } catch (const StorageError& error) {
            if (error.errorCase() == StorageError::Case::cancelled)
                throw;
            lastTransportFailure = std::current_exception();
            transportFailed = true;
        } catch (...) {
            lastTransportFailure = std::current_exception();
            transportFailed = true;
        }
        if (transportFailed)
            wait = backoff(attempt + 1, baseRetryDelay);
        auto waiting = session->waitBeforeRetry(request.url(), wait, transportFailed, cancellation);
        if (!co_await std::move(waiting))
            throw StorageError::cancelled();
    }
}

bool DriveRequestRetry::isNonRetryable(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TarnwickError& failure) {
        switch (failure.errorCase()) {
        case TarnwickError::Case::permanentFailure:
            return isNonRetryableStatus(failure.httpStatus());
        case TarnwickError::Case::httpError:
            return isNonRetryableStatus(failure.status());
        case TarnwickError::Case::authFailure:
        case TarnwickError::Case::invalidRequest:
        case TarnwickError::Case::invalidSession:
        case TarnwickError::Case::quotaExceeded:
        case TarnwickError::Case::fileNotFound:
        case TarnwickError::Case::aborted:
            return true;
        case TarnwickError::Case::retryableFailure:
        case TarnwickError::Case::networkFailure:
        case TarnwickError::Case::cannotOpenFile:
        case TarnwickError::Case::unexpectedResponse:
            return false;
        }
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace tarnwick
