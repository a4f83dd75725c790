#include "app/providers/box/box_http.h"

#include "app/services/errors/network_request_error.h"
#include "app/services/network/http_connection.h"
#include "app/services/network/reply_file_stream.h"
#include "core/file_system_error.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_network.h"
#include "core/storage/storage_error.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>

#include <algorithm>
#include <memory>

namespace tarnwick {

namespace {

std::optional<QUrl> joined(const QUrl& base, const QString& pathAndQuery)
{
    if (base.isEmpty())
        return std::nullopt;
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text + pathAndQuery, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

BoxReply replyOf(QNetworkReply& reply, QByteArray body)
{
    BoxReply answer;
    answer.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = std::move(body);
    answer.location = reply.rawHeader("Location");
    answer.retryAfter = reply.rawHeader("Retry-After");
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
    if (url.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

QNetworkRequest BoxHttp::request(const QUrl& url, const std::optional<QString>& accessToken, int timeout)
{
    QNetworkRequest request = ProviderNetwork::qtRequest(url);
    request.setTransferTimeout(timeout);
    if (accessToken)
        request.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
    return request;
}

QCoro::Task<BoxReply> BoxHttp::send(
    QByteArray method, QNetworkRequest request, QByteArray body, CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        throw NetworkRequestError(NetworkRequestError::cancelled, QStringLiteral("Operation canceled"));
    QNetworkAccessManager& session = ProviderNetwork::session();
    std::unique_ptr<QNetworkReply> reply(
        body.isEmpty() ? session.sendCustomRequest(request, method) : session.sendCustomRequest(request, method, body));
    QNetworkReply* const raw = reply.get();
    cancellation.onCancelled(raw, [raw] { raw->abort(); });
    co_await raw;
    if (!raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        throw NetworkRequestError::fromReply(raw->error(), raw->errorString());
    co_return replyOf(*raw, raw->readAll());
}

QCoro::Task<BoxReply> BoxHttp::sendUpload(
    QByteArray method, QNetworkRequest request, QByteArray body, CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        throw NetworkRequestError(NetworkRequestError::cancelled, QStringLiteral("Operation canceled"));
    HttpReply reply;
    bool cancelled = false;
    try {
        auto exchanging = HttpConnection::exchange(
            HttpRequest { std::move(method), std::move(request), std::move(body) }, cancellation);
        reply = co_await std::move(exchanging);
    } catch (const StorageError&) {
        if (!cancellation.isCancelled())
            throw;
        cancelled = true;
    }
    // Callers tell a cancelled upload request the same way whichever client sent it.
    if (cancelled)
        throw NetworkRequestError(NetworkRequestError::cancelled, QStringLiteral("Operation canceled"));
    BoxReply answer;
    answer.status = reply.status;
    answer.body = std::move(reply.body);
    answer.location = reply.header(QStringLiteral("Location")).value_or(QString()).toUtf8();
    answer.retryAfter = reply.header(QStringLiteral("Retry-After")).value_or(QString()).toUtf8();
    co_return answer;
}

QCoro::Task<BoxReply> BoxHttp::download(QNetworkRequest request, QString destination)
{
    QFile file(destination);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError::fromDevice(file, QStringLiteral("open"), destination);
    std::unique_ptr<QNetworkReply> reply(ProviderNetwork::session().get(request));
    auto streaming = streamReplyToFile(*reply, file, destination);
    const StreamedReply streamed = co_await std::move(streaming);
    const BoxReply answer = replyOf(*reply, streamed.errorBody);
    if (!file.flush())
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), destination);
    file.close();
    co_return answer;
}

bool BoxHttp::isTransportFailure(const std::exception_ptr& failure)
{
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
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString BoxHttp::sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    for (QString& key : keys)
        key = u'"' + key + u'"';
    return u'[' + keys.join(QStringLiteral(", ")) + u']';
}

} // namespace tarnwick
