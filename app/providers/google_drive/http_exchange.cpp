#include "app/providers/google_drive/http_exchange.h"

#include "app/providers/google_drive/google_auth_service.h"
#include "core/platform/refused_token_retry.h"

namespace tarnwick {

QByteArray HttpExchange::formBody(const QList<QPair<QString, QString>>& fields)
{
    QByteArray encoded;
    for (const auto& [name, value] : fields) {
        if (!encoded.isEmpty())
            encoded.append('&');
        encoded.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    }
    return encoded;
}

QUrl HttpExchange::withQuery(QUrl url, const QList<QPair<QString, QString>>& items)
{
    url.setQuery(QString::fromLatin1(formBody(items)), QUrl::StrictMode);
    return url;
}

QCoro::Task<HttpReply> HttpExchange::send(QByteArray method, ProviderRequest request, QByteArray body)
{
    request.setMethod(std::move(method));
    if (!body.isEmpty())
        request.setBody(std::move(body));
    return send(std::move(request));
}

QCoro::Task<HttpReply> HttpExchange::send(ProviderRequest request, CancellationToken cancellation)
{
    return RefusedTokenRetry::send(
        std::move(request), &TokenRenewal<GoogleAuthService>::replacementFor, std::move(cancellation));
}

} // namespace tarnwick
