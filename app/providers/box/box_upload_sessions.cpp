// The upload-session requests of BoxResumableUploader: opening a session, asking its part size, listing its parts.

#include "app/providers/box/box_resumable_uploader.h"

#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/box/box_http.h"
#include "app/services/app_logger.h"
#include "core/decoding_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <cmath>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BoxResumableUploader] ");
// Page size asked of the parts listing; a page shorter than this ends the listing.
constexpr int partsPageSize = 1000;

void log(const QString& message, LogLevel level)
{
    AppLogger::log(tag + message, level);
}

TarnwickError unexpected(const QString& reason = QStringLiteral("Unexpected response from server"))
{
    return TarnwickError::unexpectedResponse(reason);
}

// Hands the status and the body text to TarnwickError::from, which turns them into the thrown
// error.
TarnwickError mappedFailure(const BoxReply& reply)
{
    return TarnwickError::from(reply.status, std::nullopt, BoxHttp::bodyText(reply.body));
}

// If-Match is set only for a non-empty etag, so a version session without a known etag is
// requested unconditionally. No cancellation token is passed to the send.
QCoro::Task<BoxReply> postJson(QUrl url, QString accessToken, QJsonObject body, std::optional<QString> ifMatch)
{
    ProviderRequest request = BoxHttp::request(url, accessToken);
    request.setRawHeader("Content-Type", "application/json");
    if (ifMatch && !ifMatch->isEmpty())
        request.setRawHeader("If-Match", ifMatch->toUtf8());
    auto sending = BoxHttp::send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    const BoxReply reply = co_await std::move(sending);
    co_return reply;
}

// The session of a 2xx answer: its string "id", and the part size it expects (the one asked for when the answer
// names none).
BoxResumableUploader::UploadSession sessionOf(const BoxReply& reply, qint64 askedPartSize)
{
    // A part_size that is not a number, or not positive, falls back to the one asked for. If
    // 8388608 was asked, an answer of 0 keeps 8388608, and an answer of 20971520 gives 20971520.
    const std::optional<QJsonObject> session = BoxHttp::jsonObject(reply.body);
    const QJsonValue id = session ? session->value(QStringLiteral("id")) : QJsonValue();
    if (!id.isString())
        throw unexpected();
    const QJsonValue partSize = session->value(QStringLiteral("part_size"));
    const qint64 size = partSize.isDouble() ? static_cast<qint64>(std::trunc(partSize.toDouble())) : askedPartSize;
    return { id.toString(), size > 0 ? size : askedPartSize };
}

// The first 800 bytes of a body as text; empty when they are not valid UTF-8.
QString snippet(const QByteArray& body)
{
    // Stateless decoding of at most the first 800 bytes; any decoding error blanks the whole
    // snippet instead of logging partial text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body.left(800));
    return decoder.hasError() ? QString() : text;
}

void logUndecodablePage(const QByteArray& body, const QString& reason)
{
    // The first entry's keys are logged only when the body still parses and its first entry is an
    // object; the snippet is logged in every case.
    const std::optional<QJsonObject> page = BoxHttp::jsonObject(body);
    const QJsonArray entries = page ? page->value(QStringLiteral("entries")).toArray() : QJsonArray();
    if (!entries.isEmpty() && entries.first().isObject())
        log(QStringLiteral("listSessionParts: decode failed ") + reason + QStringLiteral(". First entry keys: ")
                + BoxHttp::sortedKeys(entries.first().toObject()),
            LogLevel::Debug);
    log(QStringLiteral("listSessionParts: response snippet: ") + snippet(body), LogLevel::Debug);
}

} // namespace

// Reads a 409 body's context_info.conflicts, which is either an array whose first object is used
// or a single object. The id may be a string or a number, and the etag is optional. For example,
// {"context_info":{"conflicts":[{"id":42,"etag":"3"}]}} gives ("42", "3"). Any missing step gives
// nothing.
std::optional<std::pair<QString, std::optional<QString>>> BoxResumableUploader::parseConflictFileInfo(
    const QByteArray& body)
{
    const std::optional<QJsonObject> error = BoxHttp::jsonObject(body);
    if (!error || !error->value(QStringLiteral("context_info")).isObject())
        return std::nullopt;
    const QJsonValue conflicts
        = error->value(QStringLiteral("context_info")).toObject().value(QStringLiteral("conflicts"));
    QJsonObject conflict;
    if (conflicts.isArray()) {
        const QJsonArray list = conflicts.toArray();
        if (list.isEmpty() || !list.first().isObject())
            return std::nullopt;
        conflict = list.first().toObject();
    } else if (conflicts.isObject()) {
        conflict = conflicts.toObject();
    } else {
        return std::nullopt;
    }
    const QJsonValue id = conflict.value(QStringLiteral("id"));
    QString fileID;
    if (id.isString())
        fileID = id.toString();
    else if (id.isDouble())
        fileID = QString::number(static_cast<qint64>(id.toDouble()));
    else
        return std::nullopt;
    const QJsonValue etag = conflict.value(QStringLiteral("etag"));
    return std::pair(fileID, etag.isString() ? std::optional(etag.toString()) : std::nullopt);
}

QCoro::Task<BoxResumableUploader::UploadSession> BoxResumableUploader::createUploadSession(
    QString fileName, QString folderID, qint64 fileSize, qint64 partSize, QString accessToken)
{
    const std::optional<QUrl> url = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/upload_sessions"));
    if (!url)
        throw unexpected();
    const QJsonObject body { { QStringLiteral("folder_id"), folderID }, { QStringLiteral("file_size"), fileSize },
        { QStringLiteral("file_name"), fileName }, { QStringLiteral("part_size"), partSize } };
    auto creating = postJson(*url, accessToken, body, std::nullopt);
    const BoxReply reply = co_await std::move(creating);
    // On a 409 the name is already taken. The conflicting file's id and etag open a version
    // session for that file instead, so the result comes from createVersionUploadSession.
    if (reply.status == 409) {
        const auto conflict = parseConflictFileInfo(reply.body);
        if (!conflict)
            throw TarnwickError::permanentFailure(
                QStringLiteral("File already exists (name collision); could not parse existing file id"), 409);
        log(QStringLiteral("409 conflict, creating new-version session for file_id=") + conflict->first,
            LogLevel::Info);
        auto versioning
            = createVersionUploadSession(conflict->first, fileSize, partSize, conflict->second, accessToken);
        const UploadSession session = co_await std::move(versioning);
        co_return session;
    }
    // A 401 gets the fixed text "Unauthorized" instead of the body.
    if (reply.status == 401)
        throw TarnwickError::from(401, std::nullopt, QStringLiteral("Unauthorized"));
    if (!reply.isSuccess())
        throw mappedFailure(reply);
    co_return sessionOf(reply, partSize);
}

// The body carries only file_size and part_size, with no name or folder. A 412 means the If-Match
// etag did not match; it is logged and then mapped like any other failure.
QCoro::Task<BoxResumableUploader::UploadSession> BoxResumableUploader::createVersionUploadSession(
    QString fileID, qint64 fileSize, qint64 partSize, std::optional<QString> ifMatch, QString accessToken)
{
    const std::optional<QUrl> url
        = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/") + fileID + QStringLiteral("/upload_sessions"));
    if (!url)
        throw unexpected();
    const QJsonObject body { { QStringLiteral("file_size"), fileSize }, { QStringLiteral("part_size"), partSize } };
    auto creating = postJson(*url, accessToken, body, ifMatch);
    const BoxReply reply = co_await std::move(creating);
    if (!reply.isSuccess()) {
        if (reply.status == 412)
            log(QStringLiteral("Version session 412 Precondition Failed (If-Match): file was updated elsewhere"),
                LogLevel::Warn);
        throw mappedFailure(reply);
    }
    co_return sessionOf(reply, partSize);
}

// Unlike sessionOf there is no fallback here: a missing or non-numeric part_size is an unexpected
// response, and a fraction is truncated.
QCoro::Task<qint64> BoxResumableUploader::fetchSessionPartSize(QString sessionID, QString accessToken)
{
    const std::optional<QUrl> url = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/upload_sessions/") + sessionID);
    if (!url)
        throw unexpected();
    auto asking = BoxHttp::send("GET", BoxHttp::request(*url, accessToken));
    const BoxReply reply = co_await std::move(asking);
    if (!reply.isSuccess())
        throw mappedFailure(reply);
    const std::optional<QJsonObject> session = BoxHttp::jsonObject(reply.body);
    const QJsonValue partSize = session ? session->value(QStringLiteral("part_size")) : QJsonValue();
    if (!partSize.isDouble())
        throw unexpected();
    co_return static_cast<qint64>(std::trunc(partSize.toDouble()));
}

// Pages by entry count: offset grows by the entries each page returns. Pages of 1000, 1000 and 37
// entries ask for offsets 0, 1000 and 2000, and the listing stops after the third. A full final
// page costs one more request that comes back short or empty.
QCoro::Task<QList<BoxCommitPart>> BoxResumableUploader::listSessionParts(QString sessionID, QString accessToken)
{
    QList<BoxCommitPart> result;
    qint64 offset = 0;
    for (;;) {
        const std::optional<QUrl> url = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/upload_sessions/") + sessionID
            + QStringLiteral("/parts?offset=") + QString::number(offset) + QStringLiteral("&limit=")
            + QString::number(partsPageSize));
        if (!url)
            throw unexpected(QStringLiteral("Invalid URL"));
        auto asking = BoxHttp::send("GET", BoxHttp::request(*url, accessToken));
        const BoxReply reply = co_await std::move(asking);
        if (!reply.isSuccess())
            throw mappedFailure(reply);
        BoxListPartsResponse page;
        // A page that fails to decode is logged with its shape and becomes an unexpected-response
        // error, so callers see one error kind.
        try {
            page = BoxListPartsResponse::decode(reply.body);
        } catch (const DecodingError& error) {
            logUndecodablePage(reply.body, error.description());
            throw unexpected();
        }
        qsizetype kept = 0;
        // An entry that lacks a field, or whose sha1 is not 40 characters long, is skipped rather
        // than failing the listing; the count of kept entries drives the warning below.
        for (const BoxListPartEntry& entry : page.entries) {
            const std::optional<BoxCommitPart> part = entry.commitPart();
            if (!part)
                continue;
            result.append(*part);
            ++kept;
        }
        if (kept < page.entries.size())
            log(QStringLiteral("listSessionParts: parsed %1/%2 entries at offset %3")
                    .arg(kept)
                    .arg(page.entries.size())
                    .arg(offset),
                LogLevel::Warn);
        // The offset counts every entry, skipped ones included, so skipping does not shift the
        // pages that follow.
        offset += page.entries.size();
        if (page.entries.size() < partsPageSize)
            break;
    }
    log(QStringLiteral("listSessionParts: got %1 existing parts").arg(result.size()), LogLevel::Info);
    co_return result;
}

} // namespace tarnwick
