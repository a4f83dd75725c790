#pragma once

#include "app/providers/box/box_http.h"

#include <QCoroTask>

#include <functional>

namespace tarnwick {

// The repetition of Box's upload requests: the identical request goes out again after a server error (500 or
// higher) or a 429, waiting baseRetryDelay × 2^(n − 1) seconds before the n-th repetition, at most maxRetries times;
// "Retry-After" is not read. Any other answer, and the last one, is returned; a transport failure is thrown at once.
class BoxRetryingRequest {
public:
    BoxRetryingRequest() = delete;

    // Called with every answer that arrives, before it is judged.
    using AnswerObserver = std::function<void(const BoxReply& reply)>;

    // A negative maxRetries sends nothing and throws TarnwickError::networkFailure("Max retries exceeded").
    // Cancelling ends a wait, or the request in flight, with NetworkRequestError::cancelled.
    static QCoro::Task<BoxReply> send(QByteArray method, ProviderRequest request, QByteArray body, int maxRetries,
        double baseRetryDelay, CancellationToken cancellation = {}, AnswerObserver observer = {});

    // Whether an answer is worth repeating.
    static bool isRepeatable(int status) { return status >= 500 || status == 429; }
};

} // namespace tarnwick
