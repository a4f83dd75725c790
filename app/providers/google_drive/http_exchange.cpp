#include "app/providers/google_drive/http_exchange.h"

#include "app/services/errors/network_request_error.h"
#include "core/platform/provider_network.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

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

QCoro::Task<HttpReply> HttpExchange::send(QByteArray method, QNetworkRequest request, QByteArray body)
{
    QNetworkAccessManager& session = ProviderNetwork::session();
    std::unique_ptr<QNetworkReply> reply;
    if (body.isEmpty())
        reply.reset(session.sendCustomRequest(request, method));
    else
        reply.reset(session.sendCustomRequest(request, method, body));
    co_await reply.get();
    co_return replyOf(*reply);
}

HttpReply HttpExchange::replyOf(QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkRequestError::fromReply(reply.error(), reply.errorString());
    HttpReply answer { status.toInt(), reply.readAll(), {} };
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name);
        if (!answer.headers.contains(key))
            answer.headers.insert(key, QString::fromLatin1(value));
    }
    return answer;
}

} // namespace tarnwick
