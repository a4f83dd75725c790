#pragma once

#include "app/providers/google_drive/drive_request.h"
#include "app/providers/google_drive/http_exchange.h"
#include "core/cancellation_token.h"

#include <QCoroTask>

#include <exception>
#include <memory>

namespace tarnwick {

class DriveUploadSession;

// Sending one Drive request again while waiting can cure its failure: a failed transport, 429, 500-599, or a 403
// that names a rate limit. Every other answer goes back to the caller unread.
class DriveRequestRetry {
public:
    DriveRequestRetry() = delete;

    // A server's "Retry-After" is honoured up to this many seconds; a longer one waits this long.
    static constexpr double maximumServerDelay = 3600.0;

    // Sends `request` up to maxRetries + 1 times, waiting before each repeat: the server's "Retry-After" when it
    // gives one, else an exponential backoff from `baseRetryDelay` (capped at 60 s, stretched by 10-20 %). When the
    // tries run out it throws the last transport failure, or DriveUploadError::aborted() when there was none; a
    // cancelled wait throws StorageError::cancelled().
    static QCoro::Task<HttpReply> sendWithRetry(DriveRequest request, std::shared_ptr<DriveUploadSession> session,
        int maxRetries, double baseRetryDelay, CancellationToken cancellation = {});

    // Whether a failure is one no retry can cure: a TarnwickError that is an authentication failure, an invalid
    // request or session, a full quota, a missing file, an abort, or a permanent or HTTP failure with status 400,
    // 404 or 410. Any other error, of any other type, is worth another try.
    static bool isNonRetryable(std::exception_ptr error);
};

} // namespace tarnwick
