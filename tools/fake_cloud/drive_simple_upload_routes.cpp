#include "tools/fake_cloud/drive_simple_upload_routes.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/content_digest.h"
#include "tools/fake_cloud/drive_content_commit.h"
#include "tools/fake_cloud/drive_errors.h"
#include "tools/fake_cloud/multipart_related.h"

#include <QJsonDocument>

namespace tarnwick::fakecloud {

namespace {

const QString defaultFileFields = QStringLiteral("kind,id,name,mimeType");

bool isMultipart(const Exchange& exchange)
{
    return exchange.param("uploadType") == "multipart";
}

bool isMedia(const Exchange& exchange)
{
    return exchange.param("uploadType") == "media";
}

void invalidUploadType(Exchange& exchange)
{
    exchange.drainBody();
    driveErrors::write(exchange, 400, QStringLiteral("badRequest"),
        QStringLiteral("Upload requests must include an uploadType URL parameter of resumable, multipart or "
                       "media."),
        QStringLiteral("uploadType"), QStringLiteral("parameter"));
}

} // namespace

void DriveSimpleUploadRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.addWhen(
        host, "POST", "/upload/drive/v3/files", isMultipart, "drive.upload.multipart.create",
        [this](Exchange& exchange) { upload(exchange, true); }, errors);
    router.addWhen(
        host, "PATCH", "/upload/drive/v3/files/([^/]+)", isMultipart, "drive.upload.multipart.update",
        [this](Exchange& exchange) { upload(exchange, true); }, errors);
    router.addWhen(
        host, "POST", "/upload/drive/v3/files", isMedia, "drive.upload.media.create",
        [this](Exchange& exchange) { upload(exchange, false); }, errors);
    router.addWhen(
        host, "PATCH", "/upload/drive/v3/files/([^/]+)", isMedia, "drive.upload.media.update",
        [this](Exchange& exchange) { upload(exchange, false); }, errors);
    router.add(host, "POST", "/upload/drive/v3/files", "drive.upload.invalid", invalidUploadType, errors);
    router.add(host, "PATCH", "/upload/drive/v3/files/([^/]+)", "drive.upload.invalid", invalidUploadType, errors);
}

void DriveSimpleUploadRoutes::upload(Exchange& exchange, bool multipart)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::optional<FieldMask> mask = drive::fieldsParameter(exchange, drive::fileSchema(), defaultFileFields);
    if (!mask)
        return;

    const QString contentType = QString::fromStdString(exchange.header("Content-Type"));
    std::optional<QByteArray> boundary;
    if (multipart) {
        boundary = multipartBoundary(contentType);
        if (!boundary) {
            exchange.drainBody();
            driveErrors::badRequest(exchange, QStringLiteral("A multipart upload needs a multipart/related body."));
            return;
        }
    }
    std::string body;
    // Room for the metadata part and the part headers besides the media.
    const Exchange::BodyStatus status = exchange.readBody(body, maximumMediaSize + 256 * 1024);
    if (status == Exchange::BodyStatus::TooLarge) {
        driveErrors::write(exchange, 413, QStringLiteral("uploadTooLarge"),
            QStringLiteral("The media is too large for a simple upload; use a resumable upload."));
        return;
    }
    if (status != Exchange::BodyStatus::Complete) {
        driveErrors::badRequest(exchange, QStringLiteral("The request body did not arrive whole."));
        return;
    }

    QJsonObject metadata;
    QByteArray media;
    QString mediaType;
    if (multipart) {
        const std::optional<QList<MimePart>> parts = parseMultipart(QByteArray::fromStdString(body), *boundary);
        if (!parts || parts->size() != 2) {
            driveErrors::badRequest(
                exchange, QStringLiteral("A multipart upload needs exactly two parts: the metadata and the media."));
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(parts->at(0).body);
        if (!parts->at(0).body.trimmed().isEmpty() && !document.isObject()) {
            driveErrors::parseError(exchange);
            return;
        }
        metadata = document.object();
        media = parts->at(1).body;
        mediaType = parts->at(1).headers.value(QStringLiteral("content-type"));
    } else {
        media = QByteArray::fromStdString(body);
        mediaType = contentType;
    }
    if (static_cast<size_t>(media.size()) > maximumMediaSize) {
        driveErrors::write(exchange, 413, QStringLiteral("uploadTooLarge"),
            QStringLiteral("The media is too large for a simple upload; use a resumable upload."));
        return;
    }

    const QString targetFileId = QString::fromStdString(exchange.pathPart(1));
    if (std::optional<drive::Problem> problem
        = checkUploadTarget(m_state, *caller, targetFileId, metadata, media.size())) {
        problem->report(exchange);
        return;
    }
    ContentDigest digest;
    digest.add(media.constData(), static_cast<size_t>(media.size()));
    UploadedContent content { m_state.blobs.put(media), media.size(), digest.hex(), mediaType };
    const CommitResult result = commitUploadedContent(m_state, *caller, targetFileId, metadata, content);
    if (result.problem) {
        result.problem->report(exchange);
        return;
    }
    exchange.respondJson(200, mask->apply(result.resource));
}

} // namespace tarnwick::fakecloud
