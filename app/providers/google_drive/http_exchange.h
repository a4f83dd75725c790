#pragma once

#include "core/platform/http_reply.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkReply;

namespace tarnwick {

// Sends requests to Google's hosts through the calling thread's provider session (requests built with
// ProviderNetwork::request, so the endpoints' TLS configuration applies).
class HttpExchange {
public:
    HttpExchange() = delete;

    // Every request to a Google host gives up after this long without progress.
    static constexpr int timeoutMilliseconds = 60000;

    // `url` with these query items, in this order, each name and value percent-encoded in full (a "+" or "&" in a
    // value stays data), replacing any query it had.
    static QUrl withQuery(QUrl url, const QList<QPair<QString, QString>>& items);
    // An application/x-www-form-urlencoded body of these fields.
    static QByteArray formBody(const QList<QPair<QString, QString>>& fields);

    // Any HTTP answer, whatever its status, is returned; a request that got no HTTP answer (no connection, TLS
    // failure, time-out, cancellation) throws NetworkRequestError.
    static QCoro::Task<HttpReply> send(QByteArray method, QNetworkRequest request, QByteArray body = {});

    // The answer a finished reply carries; throws NetworkRequestError when it got no HTTP answer.
    static HttpReply replyOf(QNetworkReply& reply);
};

} // namespace tarnwick
