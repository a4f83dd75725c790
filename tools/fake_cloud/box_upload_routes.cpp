#include "tools/fake_cloud/box_upload_routes.h"

#include "tools/fake_cloud/box_auth.h"
#include "tools/fake_cloud/box_content_commit.h"
#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/content_digest.h"
#include "tools/fake_cloud/content_disposition.h"
#include "tools/fake_cloud/multipart_related.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick::fakecloud {

namespace {

QString partName(const MimePart& part)
{
    return contentDispositionParameters(part.headers.value(QStringLiteral("content-disposition")))
        .value(QStringLiteral("name"));
}
} // namespace

void BoxUploadRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "POST", "(?:/api)?/2.0/files/content", "box.upload.file",
        [this](Exchange& exchange) { upload(exchange, false); }, errors);
    router.add(
        host, "POST", "(?:/api)?/2.0/files/([^/]+)/content", "box.upload.version",
        [this](Exchange& exchange) { upload(exchange, true); }, errors);
}

void BoxUploadRoutes::upload(Exchange& exchange, bool newVersion)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const std::optional<QByteArray> boundary = multipartBoundary(
        QString::fromStdString(exchange.header("Content-Type")), QLatin1StringView("multipart/form-data"));
    if (!boundary) {
        exchange.drainBody();
        box::badRequest(QStringLiteral("An upload must be multipart/form-data")).report(exchange);
        return;
    }
    std::string body;
    const Exchange::BodyStatus status = exchange.readBody(body, maximumFileSize + 64 * 1024);
    if (status == Exchange::BodyStatus::TooLarge) {
        box::writeError(exchange, 413, QStringLiteral("request_entity_too_large"),
            QStringLiteral("The file is too large for one request; use an upload session."));
        return;
    }
    if (status != Exchange::BodyStatus::Complete) {
        if (!exchange.wasReset())
            box::badRequest(QStringLiteral("The request body did not arrive whole.")).report(exchange);
        return;
    }
    const std::optional<QList<MimePart>> parts = parseMultipart(QByteArray::fromStdString(body), *boundary);
    if (!parts) {
        box::badRequest(QStringLiteral("The multipart body cannot be read")).report(exchange);
        return;
    }
    qsizetype attributesIndex = -1;
    qsizetype fileIndex = -1;
    for (qsizetype i = 0; i < parts->size(); ++i) {
        const QString name = partName(parts->at(i));
        if (name == QLatin1String("attributes") && attributesIndex < 0)
            attributesIndex = i;
        else if (name == QLatin1String("file") && fileIndex < 0)
            fileIndex = i;
    }
    if (fileIndex < 0) {
        box::badRequest(QStringLiteral("The upload has no \"file\" part")).report(exchange);
        return;
    }
    if (attributesIndex > fileIndex) {
        box::badRequest(QStringLiteral("The attributes must come before the file contents"),
            QStringLiteral("metadata_after_file_contents"))
            .report(exchange);
        return;
    }
    QJsonObject attributes;
    if (attributesIndex >= 0) {
        const QJsonDocument document = QJsonDocument::fromJson(parts->at(attributesIndex).body);
        if (!document.isObject()) {
            box::badRequest(QStringLiteral("The attributes are not a JSON object")).report(exchange);
            return;
        }
        attributes = document.object();
    }

    BoxUploadTarget target;
    if (newVersion) {
        target.fileId = QString::fromStdString(exchange.pathPart(1));
        target.name = attributes.value(QStringLiteral("name")).toString();
        target.ifMatch = QString::fromStdString(exchange.header("If-Match"));
    } else {
        target.name = attributes.value(QStringLiteral("name")).toString();
        target.parentId
            = box::idText(attributes.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")));
        if (!attributes.contains(QStringLiteral("name")) || target.parentId.isEmpty()) {
            box::badRequest(QStringLiteral("The attributes need a \"name\" and a \"parent\" with an \"id\""))
                .report(exchange);
            return;
        }
    }

    const QByteArray& media = parts->at(fileIndex).body;
    ContentDigest digest(ContentDigest::Algorithm::Sha1);
    digest.add(media.constData(), static_cast<size_t>(media.size()));
    const QString sha1 = digest.hex();
    if (exchange.hasHeader("Content-MD5")
        && QString::fromStdString(exchange.header("Content-MD5")).compare(sha1, Qt::CaseInsensitive) != 0) {
        box::badRequest(
            QStringLiteral("The Content-MD5 header does not match the file's SHA-1"), QStringLiteral("bad_digest"))
            .report(exchange);
        return;
    }
    if (std::optional<box::Problem> problem = checkBoxUploadTarget(m_state, *caller, target, media.size())) {
        problem->report(exchange);
        return;
    }
    const BoxUploadedContent content { m_state.blobs.put(media), media.size(), sha1 };
    const BoxCommitResult result = commitBoxUpload(m_state, *caller, target, attributes, content);
    if (result.problem) {
        result.problem->report(exchange);
        return;
    }
    exchange.respondJson(201,
        { { QStringLiteral("total_count"), 1 },
            { QStringLiteral("entries"),
                QJsonArray {
                    box::selectFields(result.resource, QString::fromStdString(exchange.param("fields"))) } } });
}

} // namespace tarnwick::fakecloud
