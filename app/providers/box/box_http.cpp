/*
 * Joins the Endpoints table's Box hosts with paths, sends requests through the provider network,
 * and turns each reply into a BoxReply that keeps only its status, body and two headers. send and
 * download go through RefusedTokenRetry with BoxAuthProvider's token renewal; sendWithoutRenewal
 * goes straight to ProviderNetwork. The parsing helpers turn bodies into text or JSON objects for
 * callers that read error answers.
 */
#include "app/providers/box/box_http.h"

#include "app/providers/box/box_auth_provider.h"
#include "app/services/errors/network_request_error.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_network.h"
#include "core/platform/refused_token_retry.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>

namespace tarnwick {

namespace {

// The join is done as text: a base ending in "/" plus "/2.0/files" gives one slash, not two.
std::optional<QUrl> joined(const QUrl& base, const QString& pathAndQuery)
{
    // An unconfigured host gives nothing rather than a relative URL made of the path alone.
    if (base.isEmpty())
        return std::nullopt;
    // The fully encoded form keeps the base's escapes, so parsing it again does not decode them.
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(u'/'))
        text.chop(1);
    // Strict parsing rejects invalid characters instead of correcting them, so an id holding such
    // characters gives nothing.
    const QUrl url(text + pathAndQuery, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

BoxReply replyOf(HttpReply reply)
{
    BoxReply answer;
    answer.status = reply.status;
    answer.body = std::move(reply.body);
    // An absent header becomes empty bytes, so callers test for emptiness rather than presence.
    answer.location = reply.header(QStringLiteral("Location")).value_or(QString()).toUtf8();
    answer.retryAfter = reply.header(QStringLiteral("Retry-After")).value_or(QString()).toUtf8();
    return answer;
}

} // namespace

std::optional<QUrl> BoxHttp::apiUrl(const QString& pathAndQuery)
{
    return joined(Endpoints::shared().boxApi(), pathAndQuery);
}

std::optional<QUrl> BoxHttp::uploadUrl(const QString& pathAndQuery)
{
    return joined(Endpoints::shared().boxUpload(), pathAndQuery);
}

std::optional<QUrl> BoxHttp::tokenExchangeUrl(const QString& pathAndQuery)
{
    return joined(Endpoints::shared().boxTokenExchange(), pathAndQuery);
}

std::optional<QUrl> BoxHttp::authorizeUrl()
{
    const QUrl url = Endpoints::shared().boxOAuthAuthorize();
    // Unlike the other hosts, the authorize URL is used as configured, with nothing appended.
    if (url.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

ProviderRequest BoxHttp::request(const QUrl& url, const std::optional<QString>& accessToken, int timeout)
{
    ProviderRequest request = ProviderNetwork::request(url);
    request.setTransferTimeout(timeout);
    // Without a token the request carries no Authorization header at all.
    if (accessToken)
        request.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
    return request;
}

QCoro::Task<BoxReply> BoxHttp::send(
    QByteArray method, ProviderRequest request, QByteArray body, CancellationToken cancellation)
{
    // This check runs before sending, so a cancelled operation makes no request. It throws the
    // same type as a transport failure, so isTransportFailure counts it too.
    if (cancellation.isCancelled())
        throw NetworkRequestError(NetworkRequestError::cancelled, QStringLiteral("Operation canceled"));
    request.setMethod(std::move(method));
    // An empty body sets no body, so a request with a deliberately empty payload also goes without
    // one.
    if (!body.isEmpty())
        request.setBody(std::move(body));
    // The request is moved into the retry helper, which may send it a second time with a renewed
    // token.
    auto sending = RefusedTokenRetry::send(
        std::move(request), &TokenRenewal<BoxAuthProvider>::replacementFor, std::move(cancellation));
    HttpReply reply = co_await std::move(sending);
    co_return replyOf(std::move(reply));
}

QCoro::Task<BoxReply> BoxHttp::sendWithoutRenewal(QByteArray method, ProviderRequest request)
{
    request.setMethod(std::move(method));
    auto sending = ProviderNetwork::send(std::move(request));
    HttpReply reply = co_await std::move(sending);
    co_return replyOf(std::move(reply));
}

QCoro::Task<BoxReply> BoxHttp::download(ProviderRequest request, std::shared_ptr<ProviderResponseSink> sink)
{
    request.setResponseSink(std::move(sink));
    // No cancellation token is passed on this path.
    auto sending = RefusedTokenRetry::send(std::move(request), &TokenRenewal<BoxAuthProvider>::replacementFor);
    HttpReply reply = co_await std::move(sending);
    co_return replyOf(std::move(reply));
}

bool BoxHttp::isTransportFailure(const std::exception_ptr& failure)
{
    // Rethrowing is how the type held by an exception_ptr is tested; any type other than
    // NetworkRequestError counts as an HTTP-level failure.
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkRequestError&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString BoxHttp::bodyText(const QByteArray& body)
{
    // The whole body is decoded in one stateless call, so a single invalid sequence replaces all
    // of it with "Unknown error".
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError())
        return QStringLiteral("Unknown error");
    return text;
}

std::optional<QJsonObject> BoxHttp::jsonObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A valid JSON array or scalar is rejected just like a parse error.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString BoxHttp::sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    // For example, {"b":1,"a":2} gives ["a", "b"].
    std::sort(keys.begin(), keys.end());
    for (QString& key : keys)
        key = u'"' + key + u'"';
    return u'[' + keys.join(QStringLiteral(", ")) + u']';
}

} // namespace tarnwick
