#include "tools/fake_cloud/drive_resumable_upload_routes.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/content_range.h"
#include "tools/fake_cloud/decimal_number.h"
#include "tools/fake_cloud/drive_content_commit.h"
#include "tools/fake_cloud/drive_errors.h"
#include "tools/fake_cloud/json_body.h"

namespace tarnwick::fakecloud {

namespace {

const QString defaultFileFields = QStringLiteral("kind,id,name,mimeType");

bool isResumable(const Exchange& exchange)
{
    return exchange.param("uploadType") == "resumable";
}

bool hasUploadId(const Exchange& exchange)
{
    return exchange.hasParam("upload_id");
}

void sessionGone(Exchange& exchange, int status)
{
    driveErrors::write(exchange, status, status == 410 ? QStringLiteral("gone") : QStringLiteral("notFound"),
        QStringLiteral("The upload session has expired or does not exist; start a new upload."));
}

// nullopt once a malformed Content-Range has been answered.
std::optional<DriveResumableUploadRoutes::ChunkRequest> readChunkRequest(Exchange& exchange)
{
    DriveResumableUploadRoutes::ChunkRequest chunk;
    chunk.contentLength = exchange.declaredBodyLength();
    if (!exchange.hasHeader("Content-Range")) {
        // Without Content-Range the request carries the whole file.
        const uint64_t length = chunk.contentLength.value_or(0);
        chunk.range = ContentRange { length == 0, 0, length == 0 ? 0 : length - 1, length };
        return chunk;
    }
    const std::optional<ContentRange> range = ContentRange::parse(exchange.header("Content-Range"));
    if (!range) {
        exchange.drainBody();
        driveErrors::badRequest(exchange, QStringLiteral("Failed to parse Content-Range header."));
        return std::nullopt;
    }
    chunk.range = *range;
    return chunk;
}

bool totalMatchesDeclaredLength(Exchange& exchange, const ContentRange& range, const UploadSession& session)
{
    if (!range.total || !session.declaredLength || static_cast<qint64>(*range.total) == *session.declaredLength)
        return true;
    exchange.drainBody();
    driveErrors::badRequest(exchange,
        QStringLiteral("The total size in Content-Range (%1) differs from X-Upload-Content-Length (%2).")
            .arg(*range.total)
            .arg(*session.declaredLength));
    return false;
}

// Answers 400 when the chunk's length or offset cannot extend what the session holds.
bool chunkFitsSession(Exchange& exchange, const DriveResumableUploadRoutes::ChunkRequest& chunk)
{
    const ContentRange& range = chunk.range;
    const uint64_t length = range.length();
    const bool last = range.total && range.last + 1 == *range.total;
    QString problem;
    if (chunk.contentLength && *chunk.contentLength != length) {
        problem = QStringLiteral("Content-Length (%1) does not match Content-Range (%2 bytes).")
                      .arg(*chunk.contentLength)
                      .arg(length);
    } else if (!last && length % DriveResumableUploadRoutes::chunkGranularity != 0) {
        problem = QStringLiteral("Invalid request. The number of bytes uploaded is required to be equal or greater "
                                 "than 262144, except for the final request (it's recommended to be the exact "
                                 "multiple of 262144). The received request contained %1 bytes, which does not meet "
                                 "this requirement.")
                      .arg(length);
    } else if (range.first > chunk.held) {
        problem = QStringLiteral("Invalid request. According to the Content-Range header, the upload offset is %1 "
                                 "byte(s), which exceeds already uploaded size of %2 byte(s).")
                      .arg(range.first)
                      .arg(chunk.held);
    } else {
        return true;
    }
    exchange.drainBody();
    driveErrors::badRequest(exchange, problem);
    return false;
}

struct ChunkArrival {
    uint64_t received = 0;
    bool whole = false;
};

// Bytes the session already holds (a resent overlap) are skipped, the rest appended.
ChunkArrival appendChunkBody(
    Exchange& exchange, UploadStaging& staging, const DriveResumableUploadRoutes::ChunkRequest& chunk)
{
    const uint64_t length = chunk.range.length();
    uint64_t toSkip = chunk.held - chunk.range.first;
    ChunkArrival arrival;
    bool writeFailed = false;
    const Exchange::BodyStatus status = exchange.streamBody([&](const char* data, size_t size) {
        arrival.received += size;
        if (arrival.received > length)
            return false;
        if (toSkip >= size) {
            toSkip -= size;
            return true;
        }
        const bool ok = staging.append(data + toSkip, size - toSkip);
        toSkip = 0;
        writeFailed = !ok;
        return ok;
    });
    arrival.whole = status == Exchange::BodyStatus::Complete && arrival.received == length && !writeFailed;
    return arrival;
}

} // namespace

void DriveResumableUploadRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.addWhen(
        host, "POST", "/upload/drive/v3/files", isResumable, "drive.upload.resumable.create",
        [this](Exchange& exchange) { initiate(exchange); }, errors);
    router.addWhen(
        host, "PATCH", "/upload/drive/v3/files/([^/]+)", isResumable, "drive.upload.resumable.update",
        [this](Exchange& exchange) { initiate(exchange); }, errors);
    router.addWhen(
        host, "PUT", "/upload/drive/v3/files(?:/([^/]+))?", hasUploadId, "drive.upload.chunk",
        [this](Exchange& exchange) { putChunk(exchange); }, errors);
}

void DriveResumableUploadRoutes::initiate(Exchange& exchange)
{
    const std::optional<DriveCaller> caller = authorizeDriveCall(exchange, m_state.accounts);
    if (!caller)
        return;
    if (!drive::fieldsParameter(exchange, drive::fileSchema(), defaultFileFields))
        return;
    const std::optional<QJsonObject> metadata = readJsonObject(exchange);
    if (!metadata) {
        driveErrors::parseError(exchange);
        return;
    }
    std::optional<qint64> declaredLength;
    if (exchange.hasHeader("X-Upload-Content-Length")) {
        declaredLength = parseDecimal<qint64>(exchange.header("X-Upload-Content-Length"));
        if (!declaredLength) {
            driveErrors::badRequest(exchange, QStringLiteral("Invalid X-Upload-Content-Length header."));
            return;
        }
    }
    const QString targetFileId = QString::fromStdString(exchange.pathPart(1));
    if (std::optional<drive::Problem> problem
        = checkUploadTarget(m_state, *caller, targetFileId, *metadata, declaredLength)) {
        problem->report(exchange);
        return;
    }

    const std::shared_ptr<UploadSession> session
        = m_state.sessions.create(drive::provider, caller->accountId, caller->clientId, caller->scopes);
    {
        const std::lock_guard lock(session->mutex);
        session->targetFileId = targetFileId;
        session->metadata = *metadata;
        session->declaredLength = declaredLength;
        session->declaredType = QString::fromStdString(exchange.header("X-Upload-Content-Type"));
        session->fields = QString::fromStdString(exchange.param("fields"));
    }
    m_state.persistence.markDirty();

    std::string location = exchange.baseUrl() + "/upload/drive/v3/files";
    if (!targetFileId.isEmpty())
        location.append(1, '/').append(targetFileId.toStdString());
    location += "?uploadType=resumable&upload_id=" + session->id.toStdString();
    exchange.setHeader("Location", location);
    exchange.setHeader("X-GUploader-UploadID", session->id.toStdString());
    exchange.respond(200, "", "text/plain; charset=utf-8");
}

void DriveResumableUploadRoutes::putChunk(Exchange& exchange)
{
    const std::shared_ptr<UploadSession> session = findChunkSession(exchange);
    if (!session)
        return;

    // One request of a session at a time; a second one waits for the first.
    const std::lock_guard lock(session->mutex);
    if (session->expiredStatus != 0) {
        exchange.drainBody();
        sessionGone(exchange, session->expiredStatus);
        return;
    }
    std::optional<ChunkRequest> chunk = readChunkRequest(exchange);
    if (!chunk)
        return;
    if (session->completed) {
        exchange.drainBody();
        answerCompleted(exchange, *session);
        return;
    }
    if (!totalMatchesDeclaredLength(exchange, chunk->range, *session))
        return;

    chunk->held = static_cast<uint64_t>(session->staging->size());
    if (chunk->range.statusQuery) {
        if (chunk->contentLength.value_or(0) != 0) {
            exchange.drainBody();
            driveErrors::badRequest(exchange, QStringLiteral("A status request must have an empty body."));
            return;
        }
        answerHeldBytes(exchange, *session, chunk->range.total);
        return;
    }
    if (!chunkFitsSession(exchange, *chunk) || !receiveChunk(exchange, *session->staging, *chunk))
        return;
    answerHeldBytes(exchange, *session, chunk->range.total);
}

std::shared_ptr<UploadSession> DriveResumableUploadRoutes::findChunkSession(Exchange& exchange)
{
    std::shared_ptr<UploadSession> session = m_state.sessions.find(QString::fromStdString(exchange.param("upload_id")));
    if (!session || session->provider != drive::provider
        || session->targetFileId != QString::fromStdString(exchange.pathPart(1))) {
        exchange.drainBody();
        sessionGone(exchange, 404);
        return nullptr;
    }
    return session;
}

bool DriveResumableUploadRoutes::receiveChunk(Exchange& exchange, UploadStaging& staging, const ChunkRequest& chunk)
{
    const ChunkArrival arrival = appendChunkBody(exchange, staging, chunk);
    if (!arrival.whole) {
        // An interrupted chunk keeps what arrived, down to a 256 KiB boundary, as an upload server would persist.
        const uint64_t kept = std::max<uint64_t>(
            chunk.held, chunk.range.first + arrival.received / chunkGranularity * chunkGranularity);
        staging.truncate(static_cast<qint64>(std::min<uint64_t>(kept, static_cast<uint64_t>(staging.size()))));
        staging.releaseBuffer();
        m_state.persistence.markDirty();
        if (!exchange.wasReset())
            driveErrors::badRequest(exchange, QStringLiteral("The request body did not arrive whole."));
        return false;
    }
    staging.releaseBuffer();
    m_state.persistence.markDirty();
    return true;
}

void DriveResumableUploadRoutes::answerHeldBytes(
    Exchange& exchange, UploadSession& session, std::optional<uint64_t> total)
{
    if (total && static_cast<uint64_t>(session.staging->size()) == *total)
        finish(exchange, session);
    else
        answerProgress(exchange, session);
}

void DriveResumableUploadRoutes::answerProgress(Exchange& exchange, UploadSession& session)
{
    UploadStaging& staging = *session.staging;
    // A short-range fault makes the session really forget the tail it claims not to have.
    if (const std::optional<uint64_t> shortBy = exchange.takeShortRange()) {
        const qint64 kept = std::max<qint64>(0, staging.size() - static_cast<qint64>(*shortBy));
        staging.truncate(kept);
        staging.flush();
        m_state.persistence.markDirty();
    }
    if (staging.size() > 0)
        exchange.setHeader("Range", "bytes=0-" + std::to_string(staging.size() - 1));
    exchange.setHeader("X-GUploader-UploadID", session.id.toStdString());
    exchange.respond(308, "", "text/plain; charset=utf-8");
}

void DriveResumableUploadRoutes::finish(Exchange& exchange, UploadSession& session)
{
    UploadStaging& staging = *session.staging;
    UploadedContent content;
    content.size = staging.size();
    content.md5 = staging.md5Hex();
    content.mediaType = session.declaredType;
    content.blobId = staging.commit(m_state.blobs);

    const DriveCaller caller = driveCallerFor(session.accountId, session.clientId, session.scopes);
    const CommitResult result = commitUploadedContent(m_state, caller, session.targetFileId, session.metadata, content);
    if (result.problem) {
        // The bytes are gone with the failed commit; the session cannot be finished any more.
        session.expiredStatus = 404;
        m_state.persistence.markDirty();
        result.problem->report(exchange);
        return;
    }
    session.completed = true;
    session.completedStatus = result.created ? 201 : 200;
    session.resultFileId = result.resource.value(QStringLiteral("id")).toString();
    staging.discard();
    m_state.persistence.markDirty();

    QString error;
    const std::optional<FieldMask> mask
        = FieldMask::parse(session.fields.isEmpty() ? defaultFileFields : session.fields, error);
    exchange.respondJson(session.completedStatus, mask ? mask->apply(result.resource) : result.resource);
}

void DriveResumableUploadRoutes::answerCompleted(Exchange& exchange, UploadSession& session)
{
    const DriveCaller caller = driveCallerFor(session.accountId, session.clientId, session.scopes);
    const std::optional<QJsonObject> resource
        = m_state.trees.withTree(drive::provider, session.accountId, [&](TreeStore::Tree& tree) {
              const Item* item = drive::find(tree, session.resultFileId, caller);
              return item ? std::optional(drive::fileResource(tree, *item)) : std::nullopt;
          });
    if (!resource) {
        driveErrors::notFound(exchange, session.resultFileId);
        return;
    }
    QString error;
    const std::optional<FieldMask> mask
        = FieldMask::parse(session.fields.isEmpty() ? defaultFileFields : session.fields, error);
    exchange.respondJson(200, mask ? mask->apply(*resource) : *resource);
}

} // namespace tarnwick::fakecloud
