// The single-request operations of BoxResumableUploader: the pre-flight check and the two multipart uploads.

#include "app/providers/box/box_resumable_uploader.h"

#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/box/box_http.h"
#include "app/providers/box/box_retrying_request.h"
#include "core/file_system_error.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace tarnwick {

namespace {

TarnwickError unexpected()
{
    return TarnwickError::unexpectedResponse(QStringLiteral("Unexpected response from server"));
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The attribute shape both the pre-flight check and the new-file upload send: {"name": fileName,
// "parent": {"id": parentFolderID}}.
QJsonObject newFileAttributes(const QString& fileName, const QString& parentFolderID)
{
    return { { QStringLiteral("name"), fileName },
        { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), parentFolderID } } } };
}

// Loads the whole file into memory. An open failure or a read error is thrown as a FileSystemError
// naming the operation and the path.
QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::fromDevice(file, QStringLiteral("open"), path);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError::fromDevice(file, QStringLiteral("read"), path);
    return bytes;
}

// The part-header form of a file name: the three characters that would end or break the header line are encoded
// as a browser encodes them.
QByteArray headerFileName(const QString& fileName)
{
    QByteArray name = fileName.toUtf8();
    // For example, My "draft".txt goes into the header as My %22draft%22.txt.
    name.replace('"', "%22");
    name.replace('\r', "%0D");
    name.replace('\n', "%0A");
    return name;
}

// Keeps the request with the body it was sized for, since the Content-Length header below is taken
// from that body.
struct MultipartRequest {
    ProviderRequest request;
    QByteArray body;
};

MultipartRequest multipartRequest(const QUrl& url, const QString& accessToken, const QJsonObject& attributes,
    const QString& fileName, const QByteArray& content)
{
    // A fresh upper-case UUID serves as the boundary for each request.
    const QByteArray boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    MultipartRequest made { BoxHttp::request(url, accessToken),
        BoxResumableUploader::multipartBody(compact(attributes), fileName, content, boundary) };
    made.request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    made.request.setRawHeader("Content-Length", QByteArray::number(made.body.size()));
    return made;
}

// The common failure answers of both uploads, once the repetitions are spent.
TarnwickError mappedFailure(const BoxReply& reply)
{
    return TarnwickError::from(reply.status, std::nullopt, BoxHttp::bodyText(reply.body));
}

// Why Box refused the name: the item in the way, which Box names in "context_info.conflicts"; it may differ from the
// file's own name in letter case only, since Box does not tell those apart.
QString nameInUse(const QByteArray& body)
{
    // The conflict list may be an array, whose first element is taken, or a single object. When
    // the body is not JSON or has no conflict name, the generic collision text is returned
    // instead.
    const std::optional<QJsonObject> error = BoxHttp::jsonObject(body);
    const QJsonValue conflicts = error
        ? error->value(QStringLiteral("context_info")).toObject().value(QStringLiteral("conflicts"))
        : QJsonValue();
    const QJsonObject conflict = conflicts.isArray() ? conflicts.toArray().first().toObject() : conflicts.toObject();
    const QString name = conflict.value(QStringLiteral("name")).toString();
    if (name.isEmpty())
        return QStringLiteral("File already exists (name collision); handle via rename or versioning");
    return QStringLiteral("\"%1\" is already there (Box ignores letter case)").arg(name);
}

// Reads the file on a worker thread. The path is taken by value so that it outlives the
// coroutine's suspension.
QCoro::Task<QByteArray> contentOf(QString filePath)
{
    auto reading = runOnWorker([filePath] { return readWholeFile(filePath); });
    const QByteArray content = co_await std::move(reading);
    co_return content;
}

} // namespace

// Lays out two parts: the JSON attributes first, then the file bytes with the encoded file name,
// and finally the closing boundary. The extra 512 bytes reserved cover the boundary and header
// lines.
QByteArray BoxResumableUploader::multipartBody(
    const QByteArray& attributes, const QString& fileName, const QByteArray& content, const QByteArray& boundary)
{
    QByteArray body;
    body.reserve(content.size() + attributes.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"attributes\"\r\n";
    body += "Content-Type: application/json\r\n\r\n";
    body += attributes + "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + headerFileName(fileName) + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

// Sends an OPTIONS request with the same attributes a new-file upload would carry, once and
// without retries. A success answer returns. A 409 becomes a permanent failure naming the item in
// the way, 403 becomes quota exceeded, 401 unauthorized, and any other status a generic pre-flight
// failure.
QCoro::Task<void> BoxResumableUploader::preflightCheck(
    QString fileName, QString parentFolderID, QString accessToken, CancellationToken cancellation)
{
    const std::optional<QUrl> url = BoxHttp::apiUrl(QStringLiteral("/2.0/files/content"));
    if (!url)
        throw unexpected();
    ProviderRequest request = BoxHttp::request(*url, accessToken);
    request.setRawHeader("Content-Type", "application/json");
    auto asking = BoxHttp::send("OPTIONS", request, compact(newFileAttributes(fileName, parentFolderID)), cancellation);
    const BoxReply reply = co_await std::move(asking);
    if (reply.isSuccess())
        co_return;
    switch (reply.status) {
    case 409:
        throw TarnwickError::permanentFailure(nameInUse(reply.body), 409);
    case 403:
        throw TarnwickError::quotaExceeded();
    case 401:
        throw TarnwickError::from(401, std::nullopt, QStringLiteral("Unauthorized"));
    default:
        throw TarnwickError::from(reply.status, std::nullopt, QStringLiteral("Pre-flight check failed"));
    }
}

// Reads the whole file, reports 0.0 before sending and 1.0 when BoxRetryingRequest hands an answer
// to the observer. It then posts one multipart request, with retries governed by maxRetries and
// baseRetryDelay. On success it returns the string id of the first element of "entries", and
// throws unexpectedResponse if there is none. A 401 or 403 is thrown as a TarnwickError, and any
// other status goes through mappedFailure.
QCoro::Task<QString> BoxResumableUploader::directUpload(QString filePath, QString fileName, QString parentFolderID,
    QString accessToken, Progress progress, int maxRetries, double baseRetryDelay, CancellationToken cancellation)
{
    auto reading = contentOf(filePath);
    const QByteArray content = co_await std::move(reading);
    if (progress)
        progress(0.0);
    const std::optional<QUrl> url = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/content"));
    if (!url)
        throw unexpected();
    const MultipartRequest made
        = multipartRequest(*url, accessToken, newFileAttributes(fileName, parentFolderID), fileName, content);
    // progress is captured by value, so the observer still holds it while the request is retried.
    const BoxRetryingRequest::AnswerObserver report = [progress](const BoxReply&) {
        if (progress)
            progress(1.0);
    };
    auto sending
        = BoxRetryingRequest::send("POST", made.request, made.body, maxRetries, baseRetryDelay, cancellation, report);
    const BoxReply reply = co_await std::move(sending);
    if (reply.isSuccess()) {
        const std::optional<QJsonObject> answer = BoxHttp::jsonObject(reply.body);
        const QJsonArray entries = answer ? answer->value(QStringLiteral("entries")).toArray() : QJsonArray();
        const QJsonValue id = entries.isEmpty() ? QJsonValue() : entries.first().toObject().value(QStringLiteral("id"));
        if (!id.isString())
            throw unexpected();
        co_return id.toString();
    }
    if (reply.status == 401)
        throw TarnwickError::from(401, std::nullopt, QStringLiteral("Unauthorized"));
    if (reply.status == 403)
        throw TarnwickError::quotaExceeded();
    throw mappedFailure(reply);
}

// Works like directUpload, but posts to the existing file's content address with only the name as
// attributes and returns nothing. Here 401 and 403 are thrown as UploadError, not TarnwickError.
QCoro::Task<void> BoxResumableUploader::directVersionUpload(QString filePath, QString fileName, QString fileID,
    QString accessToken, Progress progress, int maxRetries, double baseRetryDelay, CancellationToken cancellation)
{
    auto reading = contentOf(filePath);
    const QByteArray content = co_await std::move(reading);
    if (progress)
        progress(0.0);
    const std::optional<QUrl> url
        = BoxHttp::uploadUrl(QStringLiteral("/api/2.0/files/") + fileID + QStringLiteral("/content"));
    if (!url)
        throw unexpected();
    const MultipartRequest made
        = multipartRequest(*url, accessToken, { { QStringLiteral("name"), fileName } }, fileName, content);
    const BoxRetryingRequest::AnswerObserver report = [progress](const BoxReply&) {
        if (progress)
            progress(1.0);
    };
    auto sending
        = BoxRetryingRequest::send("POST", made.request, made.body, maxRetries, baseRetryDelay, cancellation, report);
    const BoxReply reply = co_await std::move(sending);
    if (reply.isSuccess())
        co_return;
    if (reply.status == 401)
        throw UploadError::unauthorized();
    if (reply.status == 403)
        throw UploadError::quotaExceeded();
    throw mappedFailure(reply);
}

} // namespace tarnwick
