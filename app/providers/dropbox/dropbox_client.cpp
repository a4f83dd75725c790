/*
 * An HTTP client for Dropbox API version 2 routes, where every call is a POST made by `send`.
 * `send` picks the api or content host, adds the bearer token and optional argument and type
 * headers, and turns configuration errors, transport errors, cancellation and any non-2xx status
 * into exceptions. `rpc` sends JSON bodies to the api host. `uploadContent` and `downloadContent`
 * put the arguments in an ASCII-only header and carry raw bytes to the content host. The typed
 * methods build the argument objects and map answers to accounts, folder pages and metadata,
 * returning nullopt when an answer has the wrong shape. One cancellation token, `m_cancellation`,
 * applies to every call.
 */
#include "app/providers/dropbox/dropbox_client.h"

#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/services/errors/network_request_error.h"
#include "core/clock.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_network.h"
#include "core/retry/http_parsing.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick {

// Only a 2xx answer leaves `send`; every other status is thrown as a `DropboxClientError`.
struct DropboxClient::Answer {
    int status = 0;
    QByteArray body;
    HTTPHeaders headers;

    bool isSuccess() const { return status >= 200 && status <= 299; }
};

namespace {

const QByteArray jsonType = QByteArrayLiteral("application/json");
const QByteArray octetStream = QByteArrayLiteral("application/octet-stream");

// Trailing slashes are stripped first, so both "/base/" and "/base" become "/base/2/files/upload"
// for route "files/upload". A bare host gives "/2/files/upload".
QUrl routeUrl(const QUrl& host, const QString& route)
{
    QUrl url = host;
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QStringLiteral("/2/") + route);
    return url;
}

// Any JSON value, a bare null included; an empty body is null.
QJsonValue jsonOf(const QString& route, const QByteArray& body)
{
    if (body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Null);
    QJsonParseError error;
    // Wrapping the body in brackets lets a lone scalar or null parse as the single array element:
    // `true` becomes `[true]`. A body such as `1,2` parses to two elements and is refused.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1)
        throw DropboxClientError::unusable(route, QStringLiteral("the answer is not JSON"));
    return wrapped.array().first();
}

// The Retry-After header is read relative to the shared clock's current time.
DropboxClientError failureOf(const QString& route, int status, const QByteArray& body, const HTTPHeaders& headers)
{
    return DropboxClientError::fromAnswer(route, status, body, HTTPParsing::retryAfter(headers, Clock::shared().now()));
}

// A non-object answer gives nullopt. Entries that fail to parse are skipped, and a missing cursor
// or `has_more` becomes an empty string or false.
std::optional<DropboxFolderPage> folderPage(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    DropboxFolderPage page;
    for (const QJsonValue& entry : object.value(QStringLiteral("entries")).toArray()) {
        if (std::optional<DropboxMetadata> metadata = DropboxMetadata::fromJson(entry))
            page.entries.append(std::move(*metadata));
    }
    page.cursor = object.value(QStringLiteral("cursor")).toString();
    page.hasMore = object.value(QStringLiteral("has_more")).toBool();
    return page;
}

// The commit overwrites whatever is at `path` and never renames on conflict.
QJsonObject commitInfo(const QString& path)
{
    return { { QStringLiteral("path"), path }, { QStringLiteral("mode"), QStringLiteral("overwrite") },
        { QStringLiteral("autorename"), false }, { QStringLiteral("mute"), false },
        { QStringLiteral("strict_conflict"), false } };
}

// `offset` is the byte position in the file where the accompanying content begins.
QJsonObject cursor(const QString& sessionId, qint64 offset)
{
    return { { QStringLiteral("session_id"), sessionId }, { QStringLiteral("offset"), offset } };
}

} // namespace

DropboxClient::DropboxClient(QString accessToken, int timeoutMilliseconds)
    : m_accessToken(std::move(accessToken))
    , m_timeoutMilliseconds(timeoutMilliseconds)
{
}

QByteArray DropboxClient::headerSafe(const QJsonObject& arguments)
{
    const QString text = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    QByteArray safe;
    safe.reserve(text.size());
    // Escaping UTF-16 units one by one writes a character outside the basic plane as its surrogate pair, as JSON
    // wants. Outside strings compact JSON holds ASCII only.
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit > 0x7E)
            safe += "\\u" + QByteArray::number(unit, 16).rightJustified(4, '0');
        else
            safe += static_cast<char>(unit);
    }
    return safe;
}

// An endpoint error or a missing or invalid address becomes an unusable-route error before
// anything is sent.
QCoro::Task<DropboxClient::Answer> DropboxClient::send(Host host, QString route, QByteArray argumentHeader,
    QByteArray contentType, QByteArray body, TransferProgress progress, std::shared_ptr<ProviderResponseSink> sink)
{
    QUrl base;
    ProviderRequest request;
    try {
        const Endpoints endpoints = Endpoints::shared();
        base = host == Host::api ? endpoints.dropboxApi() : endpoints.dropboxContent();
        if (base.isEmpty() || !base.isValid())
            throw DropboxClientError::unusable(route, QStringLiteral("no Dropbox address is configured"));
        request = ProviderNetwork::request(routeUrl(base, route), "POST");
    } catch (const EndpointsError& error) {
        throw DropboxClientError::unusable(route, error.description());
    }
    request.setTransferTimeout(m_timeoutMilliseconds);
    request.setRawHeader("Authorization", "Bearer " + m_accessToken.toUtf8());
    if (!argumentHeader.isEmpty())
        request.setRawHeader("Dropbox-API-Arg", argumentHeader);
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType);

    // A download carries no "Content-Type"; its body is empty.
    request.setBody(std::move(body));
    // The token is copied once, so the checks before and after the transfer test the same
    // cancellation.
    const CancellationToken cancellation = m_cancellation;
    cancellation.throwIfCancelled();
    // The progress adapter passes on only the bytes sent and the total to send.
    if (progress) {
        request.setProgressHandler(
            [progress](const ProviderTransferProgress& transfer) { progress(transfer.sent, transfer.sendTotal); });
    }
    // A successful download goes to the sink as it arrives; an error answer stays in memory for reading.
    request.setResponseSink(std::move(sink));

    // A cancellation ends the transfer on the wire; the caller sees it as the cancelled call it is.
    std::optional<HttpReply> reply;
    std::optional<NetworkRequestError> transportFailure;
    try {
        auto sending = ProviderNetwork::send(std::move(request), cancellation);
        reply = co_await std::move(sending);
    } catch (const NetworkRequestError& error) {
        transportFailure = error;
    }
    // This check comes before the transport error, so a transfer cut short by cancellation
    // surfaces as a cancellation rather than as a network failure.
    cancellation.throwIfCancelled();
    if (transportFailure)
        throw DropboxClientError::transport(route, *transportFailure);
    Answer answer;
    answer.status = reply->status;
    answer.headers = std::move(reply->headers);
    answer.body = std::move(reply->body);
    // A failed answer is thrown with its status, its body and any Retry-After time.
    if (!answer.isSuccess())
        throw failureOf(route, answer.status, answer.body, answer.headers);
    co_return answer;
}

// Any argument that is not an object, such as the null passed by `getCurrentAccount`, is sent as
// the literal body "null".
QCoro::Task<QJsonValue> DropboxClient::rpc(QString route, QJsonValue arguments)
{
    const QByteArray body = arguments.isObject() ? QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Compact)
                                                 : QByteArrayLiteral("null");
    auto sending = send(Host::api, route, {}, jsonType, body, {}, {});
    const Answer answer = co_await std::move(sending);
    co_return jsonOf(route, answer.body);
}

// The arguments travel in the Dropbox-API-Arg header, and `content` is the raw body sent as an
// octet stream.
QCoro::Task<QJsonValue> DropboxClient::uploadContent(
    QString route, QJsonObject arguments, QByteArray content, TransferProgress progress)
{
    auto sending
        = send(Host::content, route, headerSafe(arguments), octetStream, std::move(content), std::move(progress), {});
    const Answer answer = co_await std::move(sending);
    co_return jsonOf(route, answer.body);
}

// The whole body is returned in memory, because no sink is passed to `send`.
QCoro::Task<QByteArray> DropboxClient::downloadContent(QString route, QJsonObject arguments)
{
    auto sending = send(Host::content, route, headerSafe(arguments), {}, {}, {}, {});
    Answer answer = co_await std::move(sending);
    const QByteArray content = answer.body;
    co_return content;
}

// A non-object answer gives nullopt. Missing fields become empty strings.
QCoro::Task<std::optional<DropboxAccount>> DropboxClient::getCurrentAccount()
{
    auto asking = rpc(QStringLiteral("users/get_current_account"), QJsonValue(QJsonValue::Null));
    const QJsonValue answer = co_await std::move(asking);
    if (!answer.isObject())
        co_return std::nullopt;
    const QJsonObject object = answer.toObject();
    DropboxAccount account;
    account.accountId = object.value(QStringLiteral("account_id")).toString();
    account.displayName
        = object.value(QStringLiteral("name")).toObject().value(QStringLiteral("display_name")).toString();
    account.email = object.value(QStringLiteral("email")).toString();
    co_return account;
}

// Returns one page; when `hasMore` is set, its cursor is passed to `listFolderContinue` for the
// next one.
QCoro::Task<std::optional<DropboxFolderPage>> DropboxClient::listFolder(QString path)
{
    const QJsonObject arguments { { QStringLiteral("path"), path }, { QStringLiteral("recursive"), false },
        { QStringLiteral("include_media_info"), false }, { QStringLiteral("include_deleted"), false },
        { QStringLiteral("include_has_explicit_shared_members"), false },
        { QStringLiteral("include_mounted_folders"), true },
        { QStringLiteral("include_non_downloadable_files"), true } };
    auto asking = rpc(QStringLiteral("files/list_folder"), arguments);
    const QJsonValue answer = co_await std::move(asking);
    co_return folderPage(answer);
}

QCoro::Task<std::optional<DropboxFolderPage>> DropboxClient::listFolderContinue(QString cursor)
{
    auto asking
        = rpc(QStringLiteral("files/list_folder/continue"), QJsonObject { { QStringLiteral("cursor"), cursor } });
    const QJsonValue answer = co_await std::move(asking);
    co_return folderPage(answer);
}

QCoro::Task<std::optional<DropboxMetadata>> DropboxClient::getMetadata(QString path)
{
    const QJsonObject arguments { { QStringLiteral("path"), path }, { QStringLiteral("include_media_info"), false },
        { QStringLiteral("include_deleted"), false },
        { QStringLiteral("include_has_explicit_shared_members"), false } };
    auto asking = rpc(QStringLiteral("files/get_metadata"), arguments);
    const QJsonValue answer = co_await std::move(asking);
    co_return DropboxMetadata::fromJson(answer);
}

QCoro::Task<std::optional<DropboxMetadata>> DropboxClient::createFolder(QString path)
{
    auto asking = rpc(QStringLiteral("files/create_folder_v2"),
        QJsonObject { { QStringLiteral("path"), path }, { QStringLiteral("autorename"), false } });
    const QJsonValue answer = co_await std::move(asking);
    co_return DropboxMetadata::fromJson(answer.toObject().value(QStringLiteral("metadata")));
}

QCoro::Task<std::optional<DropboxMetadata>> DropboxClient::deleteItem(QString path)
{
    auto asking = rpc(QStringLiteral("files/delete_v2"), QJsonObject { { QStringLiteral("path"), path } });
    const QJsonValue answer = co_await std::move(asking);
    co_return DropboxMetadata::fromJson(answer.toObject().value(QStringLiteral("metadata")));
}

// Revisions are listed by path, with at most `limit` entries. Entries that fail to parse are
// skipped, and a non-object answer gives nullopt.
QCoro::Task<std::optional<QList<DropboxMetadata>>> DropboxClient::listRevisions(QString path, int limit)
{
    auto asking = rpc(QStringLiteral("files/list_revisions"),
        QJsonObject { { QStringLiteral("path"), path }, { QStringLiteral("mode"), QStringLiteral("path") },
            { QStringLiteral("limit"), limit } });
    const QJsonValue answer = co_await std::move(asking);
    if (!answer.isObject())
        co_return std::nullopt;
    QList<DropboxMetadata> entries;
    for (const QJsonValue& entry : answer.toObject().value(QStringLiteral("entries")).toArray()) {
        if (std::optional<DropboxMetadata> metadata = DropboxMetadata::fromJson(entry))
            entries.append(std::move(*metadata));
    }
    co_return entries;
}

// Unlike `downloadContent`, the body goes to `sink` rather than being returned.
QCoro::Task<void> DropboxClient::download(QString path, std::shared_ptr<ProviderResponseSink> sink)
{
    const QString route = QStringLiteral("files/download");
    auto sending
        = send(Host::content, route, headerSafe({ { QStringLiteral("path"), path } }), {}, {}, {}, std::move(sink));
    co_await std::move(sending);
}

QCoro::Task<std::optional<DropboxMetadata>> DropboxClient::upload(
    QString path, QByteArray content, TransferProgress progress)
{
    auto sending
        = uploadContent(QStringLiteral("files/upload"), commitInfo(path), std::move(content), std::move(progress));
    const QJsonValue answer = co_await std::move(sending);
    co_return DropboxMetadata::fromJson(answer);
}

// Starts an empty, open session of the concurrent type. An answer without a string `session_id`
// gives nullopt.
QCoro::Task<std::optional<QString>> DropboxClient::startConcurrentSession()
{
    auto sending = uploadContent(QStringLiteral("files/upload_session/start"),
        { { QStringLiteral("close"), false }, { QStringLiteral("session_type"), QStringLiteral("concurrent") } }, {});
    const QJsonValue answer = co_await std::move(sending);
    const QJsonValue id = answer.toObject().value(QStringLiteral("session_id"));
    if (!id.isString())
        co_return std::nullopt;
    co_return id.toString();
}

// Every append in this code goes through here with `close` false or as passed. `offset` places
// `content` within the session.
QCoro::Task<void> DropboxClient::appendToSession(QString sessionId, qint64 offset, bool close, QByteArray content)
{
    auto sending = uploadContent(QStringLiteral("files/upload_session/append_v2"),
        { { QStringLiteral("cursor"), cursor(sessionId, offset) }, { QStringLiteral("close"), close } },
        std::move(content));
    co_await std::move(sending);
}

// Sends no content. It commits the session's bytes up to `offset` to `path` through the overwrite
// commit settings.
QCoro::Task<std::optional<DropboxMetadata>> DropboxClient::finishSession(QString sessionId, qint64 offset, QString path)
{
    auto sending = uploadContent(QStringLiteral("files/upload_session/finish"),
        { { QStringLiteral("cursor"), cursor(sessionId, offset) }, { QStringLiteral("commit"), commitInfo(path) } },
        {});
    const QJsonValue answer = co_await std::move(sending);
    co_return DropboxMetadata::fromJson(answer);
}

} // namespace tarnwick
