#pragma once

#include "core/cancellation_token.h"
#include "core/error.h"
#include "core/platform/provider_request.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// One HTTP answer from a Box host.
struct BoxReply {
    int status = 0;
    QByteArray body;
    // The "Location" and "Retry-After" headers, the only ones the Box client reads.
    QByteArray location;
    QByteArray retryAfter;

    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// The Box hosts as the client reaches them: URLs built from the Endpoints table and requests sent through the
// provider network (the endpoints' trust), with Box's 60-second time-out and bearer header.
class BoxHttp {
public:
    BoxHttp() = delete;

    static constexpr int timeoutMilliseconds = 60000;

    // The base URL of a host followed by `pathAndQuery`, with ids inserted as they are and the text then parsed
    // strictly; nothing when the host is not configured or the text is no valid URL.
    static std::optional<QUrl> apiUrl(const QString& pathAndQuery);
    static std::optional<QUrl> uploadUrl(const QString& pathAndQuery);
    static std::optional<QUrl> tokenExchangeUrl(const QString& pathAndQuery);
    static std::optional<QUrl> authorizeUrl();

    // A request to `url` through the provider network; "Authorization: Bearer …" when a token is given.
    static ProviderRequest request(
        const QUrl& url, const std::optional<QString>& accessToken, int timeout = timeoutMilliseconds);

    // Any HTTP answer is returned whatever its status. A request that got no HTTP answer (no connection, TLS
    // failure, time-out, cancellation through `cancellation`) throws NetworkRequestError. A bearer token Box refuses
    // (401) is renewed once by the installed BoxAuthProvider (TokenRenewal) and the request sent again with the new
    // one; a renewal that gets no answer throws NetworkRequestError too, and when the sign-in is over the 401 is
    // returned.
    static QCoro::Task<BoxReply> send(
        QByteArray method, ProviderRequest request, QByteArray body = {}, CancellationToken cancellation = {});
    // The same with no renewal: for the sign-in's own questions about one token (is it still good, whose is it),
    // whose answer must be about that token, and which may run inside a refresh that a renewal would wait for.
    static QCoro::Task<BoxReply> sendWithoutRenewal(QByteArray method, ProviderRequest request);

    // Hands a success answer's body to `sink` as it arrives instead of memory; another status keeps its body (the
    // first 64 KiB) in the reply. Throws NetworkRequestError as send() does, and the sink's error when it fails.
    static QCoro::Task<BoxReply> download(ProviderRequest request, std::shared_ptr<ProviderResponseSink> sink);

    // Whether a failure is one of a request that got no HTTP answer.
    static bool isTransportFailure(const std::exception_ptr& failure);

    // The body as UTF-8 text; "Unknown error" when it is not valid UTF-8.
    static QString bodyText(const QByteArray& body);
    // The JSON object the body holds; nothing for anything else.
    static std::optional<QJsonObject> jsonObject(const QByteArray& body);
    // "[\"a\", \"b\"]": the object's keys, sorted, for diagnostics.
    static QString sortedKeys(const QJsonObject& object);
};

} // namespace tarnwick
