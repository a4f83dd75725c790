#include "app/providers/box/box_retrying_request.h"

#include "app/engine/errors/tarnwick_error.h"
#include "app/services/errors/network_request_error.h"
#include "core/sleeper.h"

#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

// A wait too long to express is held at a day: an absurd configuration still ends.
std::chrono::milliseconds waitBefore(int repetition, double baseRetryDelay)
{
    const double seconds = baseRetryDelay * std::pow(2.0, repetition - 1);
    constexpr double ceiling = 24.0 * 60 * 60;
    if (!std::isfinite(seconds) || seconds > ceiling)
        return std::chrono::milliseconds(static_cast<qint64>(ceiling * 1000));
    return std::chrono::milliseconds(static_cast<qint64>(std::llround(std::max(0.0, seconds) * 1000.0)));
}

} // namespace

QCoro::Task<BoxReply> BoxRetryingRequest::send(QByteArray method, ProviderRequest request, QByteArray body,
    int maxRetries, double baseRetryDelay, CancellationToken cancellation, AnswerObserver observer)
{
    if (maxRetries < 0)
        throw TarnwickError::networkFailure(QStringLiteral("Max retries exceeded"));
    for (int repetition = 0;; ++repetition) {
        auto sending = BoxHttp::send(method, request, body, cancellation);
        const BoxReply reply = co_await std::move(sending);
        if (observer)
            observer(reply);
        if (!isRepeatable(reply.status) || repetition >= maxRetries)
            co_return reply;
        auto waiting = Sleeper::shared().sleepCancellable(waitBefore(repetition + 1, baseRetryDelay), cancellation);
        co_await std::move(waiting);
        if (cancellation.isCancelled())
            throw NetworkRequestError(NetworkRequestError::cancelled, QStringLiteral("Operation canceled"));
    }
}

} // namespace tarnwick
