/*
 * Serves Box's one-request file uploads. upload authorizes the caller, then runs a chain of
 * helpers; each one writes its own error answer and returns nullopt, so upload just returns at the
 * first empty result. The body is read as multipart/form-data and split into the attributes and
 * file parts. Those become a target: a new file under a parent, or a new version of the file named
 * in the path. The file's SHA-1 is checked against an optional Content-MD5. Only after
 * checkBoxUploadTarget passes are the bytes put into the blob store and committed, and the 201
 * answer wraps the resulting resource, trimmed by the fields query.
 */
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

// The form field name is the name parameter of the part's Content-Disposition; readUploadForm
// skips parts whose name is neither attributes nor file.
QString partName(const MimePart& part)
{
    return contentDispositionParameters(part.headers.value(QStringLiteral("content-disposition")))
        .value(QStringLiteral("name"));
}

// The parts of a multipart/form-data upload; nullopt once a body of another type, too large, cut short or unreadable
// was answered.
std::optional<QList<MimePart>> readUploadParts(Exchange& exchange)
{
    // Only a multipart/form-data Content-Type yields a boundary; any other type, or one without a
    // boundary, is refused.
    const std::optional<QByteArray> boundary = multipartBoundary(
        QString::fromStdString(exchange.header("Content-Type")), QLatin1StringView("multipart/form-data"));
    if (!boundary) {
        // The body is drained before the 400 is written, so the whole request is consumed before
        // the answer.
        exchange.drainBody();
        box::badRequest(QStringLiteral("An upload must be multipart/form-data")).report(exchange);
        return std::nullopt;
    }
    std::string body;
    // The cap is the maximum file size plus 64 KiB for boundaries, part headers and attributes. A
    // 256 MiB file with 70 KiB of form overhead goes past it and is answered 413.
    const Exchange::BodyStatus status = exchange.readBody(body, BoxUploadRoutes::maximumFileSize + 64 * 1024);
    if (status == Exchange::BodyStatus::TooLarge) {
        box::writeError(exchange, 413, QStringLiteral("request_entity_too_large"),
            QStringLiteral("The file is too large for one request; use an upload session."));
        return std::nullopt;
    }
    // Any other incomplete status gets a 400, unless the connection was reset, in which case it is
    // left unanswered.
    if (status != Exchange::BodyStatus::Complete) {
        if (!exchange.wasReset())
            box::badRequest(QStringLiteral("The request body did not arrive whole.")).report(exchange);
        return std::nullopt;
    }
    std::optional<QList<MimePart>> parts = parseMultipart(QByteArray::fromStdString(body), *boundary);
    if (!parts)
        box::badRequest(QStringLiteral("The multipart body cannot be read")).report(exchange);
    return parts;
}

struct UploadForm {
    QJsonObject attributes;
    QByteArray media;
};

// The "attributes" (before the file) and the "file" of an upload; nullopt once a form without them was answered.
std::optional<UploadForm> readUploadForm(Exchange& exchange, const QList<MimePart>& parts)
{
    // -1 means the part has not been seen yet. Only the first part of each name counts, and later
    // duplicates are ignored.
    qsizetype attributesIndex = -1;
    qsizetype fileIndex = -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString name = partName(parts.at(i));
        if (name == QLatin1String("attributes") && attributesIndex < 0)
            attributesIndex = i;
        else if (name == QLatin1String("file") && fileIndex < 0)
            fileIndex = i;
    }
    if (fileIndex < 0) {
        box::badRequest(QStringLiteral("The upload has no \"file\" part")).report(exchange);
        return std::nullopt;
    }
    // Order is judged by index: attributes at 0 with the file at 1 pass, attributes at 2 after the
    // file at 1 are refused. A form with no attributes (index -1) always passes this check.
    if (attributesIndex > fileIndex) {
        box::badRequest(QStringLiteral("The attributes must come before the file contents"),
            QStringLiteral("metadata_after_file_contents"))
            .report(exchange);
        return std::nullopt;
    }
    // The file part's own file name is never used; the stored name comes only from the attributes.
    UploadForm form { {}, parts.at(fileIndex).body };
    if (attributesIndex >= 0) {
        // Attributes that cannot be parsed, or that parse to an array or scalar, are refused.
        const QJsonDocument document = QJsonDocument::fromJson(parts.at(attributesIndex).body);
        if (!document.isObject()) {
            box::badRequest(QStringLiteral("The attributes are not a JSON object")).report(exchange);
            return std::nullopt;
        }
        form.attributes = document.object();
    }
    return form;
}

// A new version names its file in the path, a new file its name and parent in the attributes.
std::optional<BoxUploadTarget> readUploadTarget(Exchange& exchange, const QJsonObject& attributes, bool newVersion)
{
    BoxUploadTarget target;
    // The name is read in both cases; for a new version it is optional, and a missing one reads as
    // empty.
    target.name = attributes.value(QStringLiteral("name")).toString();
    if (newVersion) {
        // The file id is the one captured by the version route's ([^/]+) group.
        target.fileId = QString::fromStdString(exchange.pathPart(1));
        target.ifMatch = QString::fromStdString(exchange.header("If-Match"));
        return target;
    }
    target.parentId = box::idText(attributes.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")));
    // Only the presence of the name key is tested, so an empty name string passes here. An empty
    // parent id is refused.
    if (!attributes.contains(QStringLiteral("name")) || target.parentId.isEmpty()) {
        box::badRequest(QStringLiteral("The attributes need a \"name\" and a \"parent\" with an \"id\""))
            .report(exchange);
        return std::nullopt;
    }
    return target;
}

// The file's SHA-1 in hex; nullopt once a "Content-MD5" naming another one was answered.
std::optional<QString> checkedSha1(Exchange& exchange, const QByteArray& media)
{
    // The SHA-1 is always computed, because the commit records it even when no Content-MD5 was
    // sent.
    ContentDigest digest(ContentDigest::Algorithm::Sha1);
    digest.add(media.constData(), static_cast<size_t>(media.size()));
    const QString sha1 = digest.hex();
    // The header is compared with the hex SHA-1 without regard to case, so upper- and lower-case
    // digits both match.
    if (exchange.hasHeader("Content-MD5")
        && QString::fromStdString(exchange.header("Content-MD5")).compare(sha1, Qt::CaseInsensitive) != 0) {
        box::badRequest(
            QStringLiteral("The Content-MD5 header does not match the file's SHA-1"), QStringLiteral("bad_digest"))
            .report(exchange);
        return std::nullopt;
    }
    return sha1;
}
} // namespace

// Both routes accept paths with or without the /api prefix.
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
    // Nothing is read before the caller is authorized and allowed to write; those helpers answer
    // their own refusals.
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const std::optional<QList<MimePart>> parts = readUploadParts(exchange);
    if (!parts)
        return;
    const std::optional<UploadForm> form = readUploadForm(exchange, *parts);
    if (!form)
        return;
    const std::optional<BoxUploadTarget> target = readUploadTarget(exchange, form->attributes, newVersion);
    if (!target)
        return;
    const std::optional<QString> sha1 = checkedSha1(exchange, form->media);
    if (!sha1)
        return;
    // The target is checked against the media size before any bytes are stored.
    if (std::optional<box::Problem> problem = checkBoxUploadTarget(m_state, *caller, *target, form->media.size())) {
        problem->report(exchange);
        return;
    }
    // The content carries what the blob store returns for the bytes, together with their size and
    // hex SHA-1, into the commit.
    const BoxUploadedContent content { m_state.blobs.put(form->media), form->media.size(), *sha1 };
    const BoxCommitResult result = commitBoxUpload(m_state, *caller, *target, form->attributes, content);
    if (result.problem) {
        result.problem->report(exchange);
        return;
    }
    // The fields query narrows the single entry, and total_count is always 1.
    exchange.respondJson(201,
        { { QStringLiteral("total_count"), 1 },
            { QStringLiteral("entries"),
                QJsonArray {
                    box::selectFields(result.resource, QString::fromStdString(exchange.param("fields"))) } } });
}

} // namespace tarnwick::fakecloud
