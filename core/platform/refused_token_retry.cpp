#include "core/platform/refused_token_retry.h"

#include "core/platform/provider_network.h"

namespace tarnwick {

namespace {

const QByteArray bearerPrefix = QByteArrayLiteral("Bearer ");

} // namespace

QCoro::Task<HttpReply> RefusedTokenRetry::send(ProviderRequest request, Renew renew, CancellationToken cancellation)
{
    auto sending = ProviderNetwork::send(request, cancellation);
    HttpReply reply = co_await std::move(sending);
    const QByteArray authorization = request.rawHeader("Authorization");
    if (reply.status != 401 || !renew || !authorization.startsWith(bearerPrefix))
        co_return reply;
    auto renewing = renew(QString::fromUtf8(authorization.mid(bearerPrefix.size())));
    const std::optional<QString> token = co_await std::move(renewing);
    if (!token)
        co_return reply;
    request.setRawHeader("Authorization", bearerPrefix + token->toUtf8());
    if (request.bodySource())
        request.bodySource()->rewind();
    auto again = ProviderNetwork::send(std::move(request), std::move(cancellation));
    reply = co_await std::move(again);
    co_return reply;
}

} // namespace tarnwick
