// The part upload and the commit of BoxResumableUploader's upload sessions.

#include "app/providers/box/box_resumable_uploader.h"

#include "app/encryption/sha1_digest.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/box/box_http.h"
#include "app/providers/box/box_retrying_request.h"
#include "app/services/app_logger.h"
#include "core/sleeper.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>

namespace tarnwick {

namespace {

// Prefix for every log line from this file, so part-upload and commit messages share the
// uploader's tag.
const QString tag = QStringLiteral("[BoxResumableUploader] ");
// Size of each read when hashing the whole file in fileDigest: 1 MiB, so memory use stays at one
// block however large the file is.
constexpr qint64 digestBlockSize = 1024 * 1024;

void log(const QString& message, LogLevel level)
{
    AppLogger::log(tag + message, level);
}

// The failure for answers that arrive but cannot be used: a URL that cannot be built, a body that
// is not JSON, or a missing part_id or file id.
TarnwickError unexpected()
{
    return TarnwickError::unexpectedResponse(QStringLiteral("Unexpected response from server"));
}

// Wraps a local I/O problem as an Error in the Tarnwick domain with code -1, so it can sit as the
// underlying cause of cannotOpenFile.
Error localError(const QString& description)
{
    return Error(QString::fromLatin1(tarnwickErrorDomain), -1, description);
}

// The text of a 400 answer to a part: Box's "message", else its "error".
QString badRequestDetail(const QByteArray& body)
{
    QString detail = QStringLiteral("HTTP 400 Bad Request");
    const std::optional<QJsonObject> answer = BoxHttp::jsonObject(body);
    if (!answer)
        return detail;
    const QJsonValue message = answer->value(QStringLiteral("message"));
    const QJsonValue error = answer->value(QStringLiteral("error"));
    // "message" wins over "error" when both are strings. A body of {"error":"bad_digest"} gives
    // "HTTP 400 Bad Request: bad_digest". A non-JSON body, or one with neither field, leaves the
    // bare status text.
    if (message.isString())
        detail += QStringLiteral(": ") + message.toString();
    else if (error.isString())
        detail += QStringLiteral(": ") + error.toString();
    return detail;
}

// The Base64 SHA-1 of a whole file, read in 1 MiB blocks.
QString fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TarnwickError::cannotOpenFile(
            std::make_exception_ptr(localError(QStringLiteral("Cannot open file for digest calculation"))));
    Sha1Digest digest;
    // One buffer is reused for every read; Qt::Uninitialized skips zero-filling because only the
    // bytes that read returns are hashed.
    QByteArray block(digestBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        // A negative count is a read error and is reported as cannotOpenFile with the file's own
        // error text; zero ends the loop at end of file.
        if (got < 0)
            throw TarnwickError::cannotOpenFile(std::make_exception_ptr(localError(file.errorString())));
        if (got == 0)
            break;
        digest.addData(QByteArrayView(block.constData(), got));
    }
    // Base64 of the raw digest bytes, not hex: this is the form the commit sends after "sha=" in
    // its Digest header.
    return QString::fromLatin1(digest.result().toBase64());
}

// The part as the upload's answer records it; a value the answer leaves out is the one sent.
BoxCommitPart answeredPart(const QJsonObject& record, const QString& partID, qint64 offset, const QByteArray& data)
{
    // Each field falls back on its own. An answer with sha1 and offset but no size keeps those two
    // and takes data.size(). The hex SHA-1 of the data is computed only when sha1 is missing.
    const QJsonValue sha1 = record.value(QStringLiteral("sha1"));
    const QJsonValue answeredOffset = record.value(QStringLiteral("offset"));
    const QJsonValue answeredSize = record.value(QStringLiteral("size"));
    return BoxCommitPart { partID, answeredOffset.isDouble() ? answeredOffset.toInteger(offset) : offset,
        answeredSize.isDouble() ? answeredSize.toInteger(data.size()) : data.size(),
        sha1.isString() ? sha1.toString() : BoxResumableUploader::sha1Hex(data) };
}

// Ids may come as strings or as JSON numbers; a number such as 12345 becomes "12345". Null,
// objects and missing values give nothing.
std::optional<QString> idText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(static_cast<qint64>(value.toDouble()));
    return std::nullopt;
}

// Box refuses a commit when the parts miss even one byte of the file: fail before asking.
void requireWholeFile(const QList<BoxCommitPart>& parts, qint64 fileSize)
{
    // Only the total is compared, not gaps or overlaps: parts of 4 and 6 bytes pass for a 10-byte
    // file, whatever their offsets.
    qint64 sum = 0;
    for (const BoxCommitPart& part : parts)
        sum += part.size;
    if (sum == fileSize)
        return;
    log(QStringLiteral("Commit aborted: sum of part sizes (%1) != session file_size (%2); Box rejects commit when "
                       "even one byte is off.")
            .arg(sum)
            .arg(fileSize),
        LogLevel::Error);
    throw TarnwickError::networkFailure(QStringLiteral("Total size mismatch: parts sum %1 != file size %2. Ensure "
                                                       "all parts are included and sizes are correct.")
                                            .arg(sum)
                                            .arg(fileSize));
}

// The id of the file that a commit's 201 answer names.
QString committedFileID(const QByteArray& body)
{
    const std::optional<QJsonObject> answer = BoxHttp::jsonObject(body);
    if (!answer) {
        log(QStringLiteral("commit: response not JSON"), LogLevel::Debug);
        throw unexpected();
    }
    const QJsonArray entries = answer->value(QStringLiteral("entries")).toArray();
    const std::optional<QJsonObject> entry
        = !entries.isEmpty() && entries.first().isObject() ? std::optional(entries.first().toObject()) : std::nullopt;
    const std::optional<QString> id = BoxResumableUploader::extractFileID(entry, *answer);
    if (!id) {
        log(QStringLiteral("commit: could not get file id, keys=") + BoxHttp::sortedKeys(*answer), LogLevel::Debug);
        throw unexpected();
    }
    return *id;
}

} // namespace

// Sends one part with PUT. The Content-Range is inclusive, so 1000 bytes at offset 2000 of a
// 5000-byte file read "bytes 2000-2999/5000". Repeats after 5xx and 429 happen inside
// BoxRetryingRequest; this method judges only the final answer.
QCoro::Task<BoxCommitPart> BoxResumableUploader::uploadChunk(QString sessionID, QByteArray data, qint64 offset,
    QString digest, QString accessToken, int maxRetries, double baseRetryDelay, qint64 totalSize,
    std::optional<QString> stateKey, CancellationToken cancellation)
{
    const std::optional<QUrl> url = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/upload_sessions/") + sessionID);
    if (!url)
        throw unexpected();
    ProviderRequest request = BoxHttp::request(*url, accessToken);
    request.setRawHeader("Content-Type", "application/octet-stream");
    request.setRawHeader("Content-Range",
        "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(offset + data.size() - 1) + '/'
            + QByteArray::number(totalSize));
    request.setRawHeader("Digest", "sha=" + digest.toLatin1());
    auto sending = BoxRetryingRequest::send("PUT", request, data, maxRetries, baseRetryDelay, cancellation);
    const BoxReply reply = co_await std::move(sending);

    if (reply.isSuccess()) {
        const std::optional<QJsonObject> answer = BoxHttp::jsonObject(reply.body);
        if (!answer) {
            log(QStringLiteral("uploadChunk: response not JSON"), LogLevel::Debug);
            throw unexpected();
        }
        // The part record is either nested under "part" or is the answer itself. Its part_id must
        // be a string, while offset, size and sha1 may be left out.
        const QJsonValue nested = answer->value(QStringLiteral("part"));
        const QJsonObject record = nested.isObject() ? nested.toObject() : *answer;
        const QJsonValue partID = record.value(QStringLiteral("part_id"));
        if (!partID.isString()) {
            log(QStringLiteral("uploadChunk: no part_id in response, keys=") + BoxHttp::sortedKeys(*answer),
                LogLevel::Debug);
            throw unexpected();
        }
        co_return answeredPart(record, partID.toString(), offset, data);
    }
    switch (reply.status) {
    case 401:
        throw TarnwickError::from(401, std::nullopt, QStringLiteral("Unauthorized"));
    case 404:
        throw TarnwickError::invalidSession(QStringLiteral("Invalid or expired session"));
    // A 400 means the session no longer matches the file. The saved resume state under stateKey is
    // removed so it cannot resume this session again, and then invalidSession is thrown.
    case 400:
        log(QStringLiteral("chunk upload failed at offset %1/%2: ").arg(offset).arg(totalSize)
                + badRequestDetail(reply.body) + QStringLiteral(" - likely session/file size mismatch"),
            LogLevel::Warn);
        if (stateKey) {
            log(QStringLiteral("Clearing session state due to HTTP 400 - will retry with new session"), LogLevel::Warn);
            ResumableUploadStateStore::shared().removeState(*stateKey);
        }
        throw TarnwickError::invalidSession(
            QStringLiteral("Session invalidated due to HTTP 400 (likely file size mismatch)"));
    default:
        throw TarnwickError::from(reply.status, std::nullopt, BoxHttp::bodyText(reply.body));
    }
}

// An entry is used only when it is present, non-empty and has a string or numeric id. Otherwise
// the response's own "id" decides, else nothing.
std::optional<QString> BoxResumableUploader::extractFileID(
    const std::optional<QJsonObject>& entry, const QJsonObject& response)
{
    if (entry && !entry->isEmpty()) {
        const std::optional<QString> id = idText(entry->value(QStringLiteral("id")));
        if (id)
            return id;
    }
    return idText(response.value(QStringLiteral("id")));
}

QCoro::Task<QString> BoxResumableUploader::commit(QString sessionID, qint64 fileSize, QString accessToken,
    QString filePath, QList<BoxCommitPart> parts, std::optional<QString> wholeFileSha1, CancellationToken cancellation)
{
    // Sorted by offset because parts may arrive uploaded or listed in any order; the commit body
    // lists them in this order.
    std::sort(
        parts.begin(), parts.end(), [](const BoxCommitPart& a, const BoxCommitPart& b) { return a.offset < b.offset; });
    const std::optional<QUrl> url
        = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/upload_sessions/") + sessionID + QStringLiteral("/commit"));
    if (!url)
        throw unexpected();
    // The size check runs before any hashing, so a mismatch fails without reading the file.
    requireWholeFile(parts, fileSize);
    QString digest;
    // A whole-file SHA-1 the caller already has is used as given. Otherwise the file is read and
    // hashed through runOnWorker before the commit is sent.
    if (wholeFileSha1) {
        digest = *wholeFileSha1;
    } else {
        auto digesting = runOnWorker([filePath] { return fileDigest(filePath); });
        digest = co_await std::move(digesting);
    }
    const QByteArray body = BoxUploadRecords::commitBody(parts);
    ProviderRequest request = BoxHttp::request(*url, accessToken);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    request.setRawHeader("Digest", "sha=" + digest.toLatin1());

    // A 202 means Box is still processing, and the same POST is sent again after a one-second
    // cancellable wait. With commitProcessingRetries of 3, the 202s at attempts 0–2 wait and
    // repeat, and a 202 at attempt 3 throws, after four requests in all.
    for (int attempt = 0;; ++attempt) {
        auto sending = BoxHttp::send("POST", request, body, cancellation);
        const BoxReply reply = co_await std::move(sending);
        if (reply.status == 202) {
            if (attempt >= commitProcessingRetries)
                throw TarnwickError::httpError(202, std::nullopt,
                    QStringLiteral("Commit still processing after %1 retries").arg(commitProcessingRetries));
            log(QStringLiteral("Commit returned 202 (processing), retrying (%1/%2)...")
                    .arg(attempt + 1)
                    .arg(commitProcessingRetries),
                LogLevel::Info);
            auto waiting = Sleeper::shared().sleepCancellable(std::chrono::seconds(1), cancellation);
            co_await std::move(waiting);
            // Checked again after the wait, so a cancellation during it stops the loop before
            // another POST goes out.
            cancellation.throwIfCancelled();
            continue;
        }
        if (reply.status == 201)
            co_return committedFileID(reply.body);
        if (reply.status == 401)
            throw TarnwickError::from(401, std::nullopt, QStringLiteral("Unauthorized"));
        // A 404 at commit throws UploadError::invalidSession, not the TarnwickError that the part
        // upload uses for the same status.
        if (reply.status == 404)
            throw UploadError::invalidSession();
        throw TarnwickError::from(reply.status, std::nullopt, BoxHttp::bodyText(reply.body));
    }
}

} // namespace tarnwick
