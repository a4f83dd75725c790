#pragma once

#include "core/platform/http_reply.h"

#include "core/cancellation_token.h"
#include "core/platform/provider_request.h"
#include <QByteArray>
#include <QCoroTask>

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick {

// Sends requests to Google's hosts through the provider network (requests built with ProviderNetwork::request, so
// the endpoints' trust applies).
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
    // failure, time-out, cancellation) throws NetworkRequestError. A request with a bearer token that Google refuses
    // (401) goes once more with the token the installed GoogleAuthService gives instead (TokenRenewal); when that
    // renewal gets no answer, its error is thrown, and when the sign-in is over the 401 is returned.
    static QCoro::Task<HttpReply> send(QByteArray method, ProviderRequest request, QByteArray body = {});
    // The same for a request whose method and body are set already (uploads and downloads too).
    static QCoro::Task<HttpReply> send(ProviderRequest request, CancellationToken cancellation = {});
};

} // namespace tarnwick
