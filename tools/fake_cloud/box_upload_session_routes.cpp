/*
 * Serves Box's chunked upload sessions, whose state lives in each session's metadata JSON: file
 * name, folder, size, part size, expiry and the list of received parts. create checks the target
 * and fills that metadata. uploadPart checks each part's Digest and Content-Range, then streams
 * its bytes into the session's staging storage. status and listParts only read the metadata.
 * commit checks the listed parts, answers 202 a configured number of times, then digests the
 * staged file and hands it to commitBoxUpload. Each handler authorizes the caller and finds the
 * session by its path id and owner first, and reads and changes session state under the session's
 * mutex; only the streaming of part bytes runs without that lock.
 */
#include "tools/fake_cloud/box_upload_session_routes.h"

#include "tools/fake_cloud/box_auth.h"
#include "tools/fake_cloud/box_content_commit.h"
#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/box_request.h"
#include "tools/fake_cloud/box_settings.h"
#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/content_digest.h"
#include "tools/fake_cloud/content_range.h"
#include "tools/fake_cloud/ids.h"
#include "tools/fake_cloud/json_body.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnwick::fakecloud {

namespace {

// Keys into the session's metadata object, shared by every handler that reads or writes it.
const QString fileNameKey = QStringLiteral("fileName");
const QString folderIdKey = QStringLiteral("folderId");
const QString fileSizeKey = QStringLiteral("fileSize");
const QString partSizeKey = QStringLiteral("partSize");
const QString expiresKey = QStringLiteral("expiresAtMs");
const QString partsKey = QStringLiteral("parts");
const QString processingKey = QStringLiteral("processingLeft");

// Seven days in milliseconds: 7 × 24 × 60 × 60 × 1000 = 604,800,000.
constexpr qint64 sessionLifetimeMs = 7LL * 24 * 60 * 60 * 1000;
// At commit the staged file is read back in 1 MiB blocks, so the whole-file digest never needs the
// whole file in memory.
constexpr size_t digestBlock = 1024 * 1024;

// A received part as kept in the metadata's parts array, under the keys part_id, offset, size and
// sha1.
struct Part {
    QString id;
    qint64 offset = 0;
    qint64 size = 0;
    QString sha1; // lower-case hex
};

// Missing keys read as an empty string or 0.
Part partFromJson(const QJsonObject& json)
{
    return { json.value(QStringLiteral("part_id")).toString(), json.value(QStringLiteral("offset")).toInteger(),
        json.value(QStringLiteral("size")).toInteger(), json.value(QStringLiteral("sha1")).toString() };
}

QJsonObject partToJson(const Part& part)
{
    return { { QStringLiteral("part_id"), part.id }, { QStringLiteral("offset"), part.offset },
        { QStringLiteral("size"), part.size }, { QStringLiteral("sha1"), part.sha1 } };
}

// Parts are stored in arrival order and sorted by offset here, so callers see them in file order.
std::vector<Part> partsOf(const UploadSession& session)
{
    std::vector<Part> parts;
    for (const QJsonValue& value : session.metadata.value(partsKey).toArray())
        parts.push_back(partFromJson(value.toObject()));
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.offset < b.offset; });
    return parts;
}

// A missing key reads as 0; for the expiry that means refuseClosed treats the session as expired.
qint64 number(const UploadSession& session, const QString& key)
{
    return session.metadata.value(key).toInteger();
}

// The SHA-1 a "Digest" header carries: Base64 of its 20 bytes.
QByteArray base64Sha1Bytes(const QString& text)
{
    // Decoding is strict: any invalid Base64, or a result other than the 20 bytes of a SHA-1,
    // gives an empty array.
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 20 ? decoded.decoded : QByteArray();
}

// Whether a commit's part names its SHA-1 as Box gives it for the part: 40 hexadecimal digits of that digest.
bool isHexSha1Of(const QString& text, const QString& heldHex)
{
    // The text must be 40 hex digits and equal to the held hex without regard to case. The held
    // value is lower-case, so the client may send either case.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    return hex.match(text).hasMatch() && text.compare(heldHex, Qt::CaseInsensitive) == 0;
}

// The SHA-1 a "Digest: sha=<Base64>" header names; nullopt, answered 400, when it is missing or malformed.
std::optional<QByteArray> digestHeader(Exchange& exchange)
{
    if (!exchange.hasHeader("Digest")) {
        exchange.drainBody();
        box::badRequest(QStringLiteral("The Digest header is missing"), QStringLiteral("missing_digest"))
            .report(exchange);
        return std::nullopt;
    }
    const QString value = QString::fromStdString(exchange.header("Digest")).trimmed();
    // The sha= prefix is matched without regard to case; without it the bytes stay empty and the
    // header is refused.
    const QByteArray bytes
        = value.startsWith(QLatin1String("sha="), Qt::CaseInsensitive) ? base64Sha1Bytes(value.mid(4)) : QByteArray();
    // Base64 of 20 bytes is 28 characters including one padding '=', so a valid value is exactly 4
    // + 28 = 32 characters after trimming.
    if (bytes.size() != 20 || value.size() != 4 + 28) {
        exchange.drainBody();
        box::badRequest(
            QStringLiteral("The Digest header must be sha= and a Base64 SHA-1"), QStringLiteral("invalid_digest"))
            .report(exchange);
        return std::nullopt;
    }
    return bytes;
}

// Used for ranges that parse but do not fit the session's file or part layout.
void rangeRefused(Exchange& exchange, const QString& message)
{
    exchange.drainBody();
    box::writeError(exchange, 416, QStringLiteral("requested_range_not_satisfiable"), message);
}

// A session that expired, ran out of time or was committed takes nothing more; answered here when so.
bool refuseClosed(Exchange& exchange, const UploadSession& session, bool committedIsOpen)
{
    // A set expiredStatus takes precedence over the clock. A session past its expiry time with no
    // status set is answered 404.
    if (session.expiredStatus != 0 || nowMs() >= number(session, expiresKey)) {
        exchange.drainBody();
        const int status = session.expiredStatus != 0 ? session.expiredStatus : 404;
        // Only a 410 status is labelled session_expired; 404 and any other set status carry
        // not_found.
        box::writeError(exchange, status,
            status == 410 ? QStringLiteral("session_expired") : QStringLiteral("not_found"),
            QStringLiteral("The upload session has expired"));
        return true;
    }
    // commit passes committedIsOpen so a repeated commit can be answered with the file it made;
    // every other caller treats a committed session as gone.
    if (session.completed && !committedIsOpen) {
        exchange.drainBody();
        box::notFound(QStringLiteral("The upload session was committed")).report(exchange);
        return true;
    }
    return false;
}

// A part's "Content-Range"; nullopt, answered 400, unless it is bytes first-last/total.
std::optional<ContentRange> readPartRange(Exchange& exchange)
{
    const std::optional<ContentRange> range = ContentRange::parse(exchange.header("Content-Range"));
    // Status-query ranges and ranges with an unknown total are refused, because
    // partRangeFitsSession needs the total to compare with the session's file size.
    if (!range || range->statusQuery || !range->total) {
        exchange.drainBody();
        box::badRequest(QStringLiteral("The Content-Range header must be bytes first-last/total"),
            QStringLiteral("invalid_content_range"))
            .report(exchange);
        return std::nullopt;
    }
    return range;
}

// Answers 416 unless the range is a whole part of the session's file at a part boundary.
bool partRangeFitsSession(Exchange& exchange, const UploadSession& session, const ContentRange& range)
{
    const qint64 partSize = number(session, partSizeKey);
    const qint64 fileSize = number(session, fileSizeKey);
    const qint64 length = static_cast<qint64>(range.length());
    // The last part is the one ending at the file's final byte, and only it may be shorter than
    // the part size.
    const bool last = static_cast<qint64>(range.last) == fileSize - 1;
    if (static_cast<qint64>(*range.total) != fileSize) {
        rangeRefused(exchange, QStringLiteral("The total in Content-Range differs from the session's file size"));
        return false;
    }
    // With a part size of 8,388,608, a part starting at 8,388,608 passes and one starting at
    // 4,194,304 is refused.
    if (static_cast<qint64>(range.first) % partSize != 0) {
        rangeRefused(exchange, QStringLiteral("A part must start at a multiple of the part size (%1)").arg(partSize));
        return false;
    }
    // For a 20 MiB file with 8 MiB parts, 16 MiB to 20 MiB−1 is a 4 MiB last part and passes. A 4
    // MiB part at 8 MiB is refused because it is not the last.
    if (length > partSize || (!last && length != partSize)) {
        rangeRefused(exchange,
            QStringLiteral("Every part but the last must be exactly %1 bytes, and none longer").arg(partSize));
        return false;
    }
    return true;
}

struct ReceivedPart {
    QByteArray bytes;
    QString sha1Hex;
};

// The part's bytes, read into a buffer of its size and digested on the way; nullopt once a body that did not arrive
// whole, ran long or short, or does not match its digest has been answered.
std::optional<ReceivedPart> receivePart(Exchange& exchange, qint64 length, const QByteArray& digest)
{
    // The buffer is sized to the range length up front; chunks are copied into it in place and
    // digested as they arrive.
    QByteArray bytes(length, Qt::Uninitialized);
    qint64 filled = 0;
    ContentDigest sha1(ContentDigest::Algorithm::Sha1);
    const Exchange::BodyStatus received = exchange.streamBody([&](const char* data, size_t size) {
        // A chunk that would overrun the range stops the stream and sets filled past length, so
        // the checks below treat the body as too long.
        if (filled + static_cast<qint64>(size) > length) {
            filled = length + 1;
            return false;
        }
        std::memcpy(bytes.data() + filled, data, size);
        sha1.add(data, size);
        filled += static_cast<qint64>(size);
        return true;
    });
    // An interrupted stream counts as a broken body only if it did not run long. A body stopped
    // for running long falls through to the size-mismatch answer instead.
    if (received == Exchange::BodyStatus::Interrupted && filled <= length) {
        if (!exchange.wasReset())
            box::badRequest(QStringLiteral("The request body did not arrive whole.")).report(exchange);
        return std::nullopt;
    }
    // A body that ended short of the range, or ran past it, is refused here.
    if (filled != length) {
        box::badRequest(
            QStringLiteral("The body's length differs from Content-Range"), QStringLiteral("request_size_mismatch"))
            .report(exchange);
        return std::nullopt;
    }
    // The raw 20-byte digest is compared with the bytes from the Digest header.
    if (sha1.bytes() != digest) {
        box::badRequest(QStringLiteral("The part's digest does not match its bytes"), QStringLiteral("digest_mismatch"))
            .report(exchange);
        return std::nullopt;
    }
    return ReceivedPart { bytes, sha1.hex() };
}

// Writes a new part into the session and gives the answer for it; nullopt when the session was closed meanwhile,
// the range is already held or the write failed, each answered here.
std::optional<QJsonObject> storePart(
    Exchange& exchange, UploadSession& session, const Part& part, const QByteArray& bytes)
{
    // The lock is taken only now, after the bytes arrived. The session is checked again because it
    // may have expired, been committed or taken a part for this offset while they streamed.
    const std::lock_guard lock(session.mutex);
    if (refuseClosed(exchange, session, false))
        return std::nullopt;
    QJsonArray parts = session.metadata.value(partsKey).toArray();
    // Parts are identified by their offset, so a second upload at the same offset never adds an
    // entry.
    for (const QJsonValue& value : parts) {
        const Part held = partFromJson(value.toObject());
        if (held.offset != part.offset)
            continue;
        // A part sent again (its answer was lost) is answered as before; other bytes for that range are not.
        if (held.size == part.size && held.sha1 == part.sha1) {
            // The held part is returned with its original part id, and the id drawn for this
            // request is dropped.
            exchange.respondJson(200, { { QStringLiteral("part"), partToJson(held) } });
        } else {
            box::writeError(exchange, 409, QStringLiteral("range_overlaps_existing_part"),
                QStringLiteral("A part for this range was already uploaded"));
        }
        return std::nullopt;
    }
    // Staging space for the whole file is reserved before writing at the part's offset, so parts
    // can arrive in any order.
    session.staging->reserve(number(session, fileSizeKey));
    if (!session.staging->writeAt(part.offset, bytes.constData(), static_cast<size_t>(bytes.size()))) {
        box::writeError(
            exchange, 500, QStringLiteral("internal_server_error"), QStringLiteral("Cannot store the part"));
        return std::nullopt;
    }
    session.staging->releaseBuffer();
    // The part is recorded only after its bytes were written, so a failed write leaves no entry
    // behind.
    parts.append(partToJson(part));
    session.metadata.insert(partsKey, parts);
    return QJsonObject { { QStringLiteral("part"), partToJson(part) } };
}

// The listed parts must be exactly parts the session holds and together cover the file; answered 400 otherwise.
bool listedPartsCoverFile(Exchange& exchange, const UploadSession& session, const QJsonArray& listedJson)
{
    const std::vector<Part> held = partsOf(session);
    std::vector<Part> listed;
    for (const QJsonValue& value : listedJson) {
        const Part part = partFromJson(value.toObject());
        // A listed part must match a held one on id, offset, size and SHA-1; the held match is
        // what the coverage walk uses.
        const auto match = std::find_if(held.begin(), held.end(), [&](const Part& candidate) {
            return candidate.id == part.id && candidate.offset == part.offset && candidate.size == part.size
                && isHexSha1Of(part.sha1, candidate.sha1);
        });
        if (match == held.end()) {
            box::badRequest(
                QStringLiteral("The part %1 at offset %2 is not one this session holds").arg(part.id).arg(part.offset),
                QStringLiteral("parts_mismatch"))
                .report(exchange);
            return false;
        }
        listed.push_back(*match);
    }
    std::sort(listed.begin(), listed.end(), [](const Part& a, const Part& b) { return a.offset < b.offset; });
    const qint64 fileSize = number(session, fileSizeKey);
    qint64 covered = 0;
    size_t consumed = 0;
    // The walk goes in offset order, and each part must start where the previous one ended. For a
    // 20-byte file, parts at 0 (8), 8 (8) and 16 (4) cover 20 bytes. Listing the part at 8 twice
    // stops the walk at the second copy, since 8 ≠ 16, so consumed falls short of the list size.
    for (const Part& part : listed) {
        if (part.offset != covered)
            break;
        covered += part.size;
        ++consumed;
    }
    // A walk that stopped early (a gap, overlap or duplicate) and one that ended short of the file
    // size are both refused.
    if (covered != fileSize || consumed != listed.size()) {
        box::badRequest(QStringLiteral("The parts must cover the file's %1 bytes once, without gaps").arg(fileSize),
            QStringLiteral("parts_mismatch"))
            .report(exchange);
        return false;
    }
    return true;
}

// The SHA-1 of the assembled file in hex; nullopt once a read failure or a digest other than the client's has been
// answered.
std::optional<QString> wholeFileSha1(Exchange& exchange, const UploadSession& session, const QByteArray& digest)
{
    const qint64 fileSize = number(session, fileSizeKey);
    ContentDigest whole(ContentDigest::Algorithm::Sha1);
    std::vector<char> block(digestBlock);
    // The staged file is read from offset 0 in 1 MiB blocks, the last one shorter: a 2.5 MiB file
    // is read as 1, 1 and 0.5 MiB.
    for (qint64 offset = 0; offset < fileSize; offset += static_cast<qint64>(digestBlock)) {
        const size_t length
            = static_cast<size_t>(std::min<qint64>(fileSize - offset, static_cast<qint64>(digestBlock)));
        if (!session.staging->readAt(offset, block.data(), length)) {
            box::writeError(
                exchange, 500, QStringLiteral("internal_server_error"), QStringLiteral("Cannot read the parts"));
            return std::nullopt;
        }
        whole.add(block.data(), length);
    }
    if (whole.bytes() != digest) {
        // The message gives both digests in Base64, the form the Digest header uses.
        box::badRequest(QStringLiteral("File digest was incorrect. Actual: %1 Expected: %2")
                            .arg(QString::fromLatin1(whole.bytes().toBase64()), QString::fromLatin1(digest.toBase64())),
            QStringLiteral("digest_mismatch"))
            .report(exchange);
        return std::nullopt;
    }
    return whole.hex();
}

} // namespace

void BoxUploadSessionRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    // Every session path accepts an optional /api prefix; the id in each route is the one its
    // ([^/]+) group captures.
    const std::string sessions = "(?:/api)?/2.0/files/upload_sessions";
    router.add(
        host, "POST", sessions, "box.sessions.create", [this](Exchange& exchange) { create(exchange, false); }, errors);
    router.add(
        host, "POST", "(?:/api)?/2.0/files/([^/]+)/upload_sessions", "box.sessions.createVersion",
        [this](Exchange& exchange) { create(exchange, true); }, errors);
    router.add(
        host, "GET", sessions + "/([^/]+)", "box.sessions.get", [this](Exchange& exchange) { status(exchange); },
        errors);
    router.add(
        host, "PUT", sessions + "/([^/]+)", "box.sessions.part", [this](Exchange& exchange) { uploadPart(exchange); },
        errors);
    router.add(
        host, "GET", sessions + "/([^/]+)/parts", "box.sessions.parts",
        [this](Exchange& exchange) { listParts(exchange); }, errors);
    router.add(
        host, "POST", sessions + "/([^/]+)/commit", "box.sessions.commit",
        [this](Exchange& exchange) { commit(exchange); }, errors);
    router.add(
        host, "DELETE", sessions + "/([^/]+)", "box.sessions.abort", [this](Exchange& exchange) { abort(exchange); },
        errors);
}

QJsonObject BoxUploadSessionRoutes::sessionResource(const Exchange& exchange, const UploadSession& session)
{
    // The endpoint URLs are built from the request's base URL, so they point back at the host the
    // client reached.
    const QString base
        = QString::fromStdString(exchange.baseUrl()) + QStringLiteral("/api/2.0/files/upload_sessions/") + session.id;
    const qint64 fileSize = number(session, fileSizeKey);
    const qint64 partSize = number(session, partSizeKey);
    return { { QStringLiteral("id"), session.id }, { QStringLiteral("type"), QStringLiteral("upload_session") },
        { QStringLiteral("session_expires_at"), box::boxTime(number(session, expiresKey)) },
        { QStringLiteral("part_size"), partSize },
        { QStringLiteral("total_parts"), partSize > 0 ? (fileSize + partSize - 1) / partSize : 0 },
        { QStringLiteral("num_parts_processed"), session.metadata.value(partsKey).toArray().size() },
        { QStringLiteral("session_endpoints"),
            QJsonObject { { QStringLiteral("upload_part"), base },
                { QStringLiteral("commit"), QString(base + QStringLiteral("/commit")) },
                { QStringLiteral("abort"), base },
                { QStringLiteral("list_parts"), QString(base + QStringLiteral("/parts")) },
                { QStringLiteral("status"), base },
                { QStringLiteral("log_event"), QString(base + QStringLiteral("/log")) } } } };
}

std::shared_ptr<UploadSession> BoxUploadSessionRoutes::openSession(Exchange& exchange, const BoxCaller& caller)
{
    std::shared_ptr<UploadSession> session = m_state.sessions.find(QString::fromStdString(exchange.pathPart(1)));
    // A session of another provider or another account is answered exactly like an unknown id.
    if (!session || session->provider != box::provider || session->accountId != caller.accountId) {
        exchange.drainBody();
        box::notFound(QStringLiteral("Could not find the specified resource")).report(exchange);
        return nullptr;
    }
    return session;
}

void BoxUploadSessionRoutes::create(Exchange& exchange, bool newVersion)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const std::optional<QJsonObject> body = box::readRequestJson(exchange);
    if (!body)
        return;
    const BoxSettings::Values settings = m_settings.values();
    BoxUploadTarget target;
    target.name = body->value(QStringLiteral("file_name")).toString();
    // A new version takes its file id and If-Match from the request; folder_id and file_name are
    // required only for a new file.
    if (newVersion) {
        target.fileId = QString::fromStdString(exchange.pathPart(1));
        target.ifMatch = QString::fromStdString(exchange.header("If-Match"));
    } else {
        target.parentId = box::idText(body->value(QStringLiteral("folder_id")));
        if (target.parentId.isEmpty()) {
            box::badRequest(QStringLiteral("No folder_id was given"), QStringLiteral("missing_destination"))
                .report(exchange);
            return;
        }
        if (!body->contains(QStringLiteral("file_name"))) {
            box::badRequest(QStringLiteral("No file_name was given"), QStringLiteral("missing_file_name"))
                .report(exchange);
            return;
        }
    }
    const QJsonValue sizeValue = body->value(QStringLiteral("file_size"));
    if (sizeValue.isUndefined()) {
        box::badRequest(QStringLiteral("No file_size was given"), QStringLiteral("missing_file_size")).report(exchange);
        return;
    }
    const qint64 fileSize = sizeValue.toInteger(-1);
    // file_size must be a JSON number that is whole and not negative. 1048576 passes; 1048576.5
    // gives -1 from toInteger and is refused, and the string "1048576" fails isDouble.
    if (!sizeValue.isDouble() || fileSize < 0 || static_cast<double>(fileSize) != sizeValue.toDouble()) {
        box::badRequest(QStringLiteral("file_size is not a valid number"), QStringLiteral("invalid_file_size"))
            .report(exchange);
        return;
    }
    // Sessions are refused for files below the configured minimum size.
    if (fileSize < settings.minimumSessionFileSize) {
        box::badRequest(QStringLiteral("file_size is below the minimum of %1 bytes for upload sessions")
                            .arg(settings.minimumSessionFileSize),
            QStringLiteral("file_size_too_small"))
            .report(exchange);
        return;
    }
    // The target is checked now with the declared size, and again at commit, since the tree may
    // change in between.
    if (std::optional<box::Problem> problem = checkBoxUploadTarget(m_state, *caller, target, fileSize)) {
        problem->report(exchange);
        return;
    }

    const std::shared_ptr<UploadSession> session
        = m_state.sessions.create(box::provider, caller->accountId, caller->clientId, {});
    QJsonObject resource;
    {
        // The session is filled in under its mutex because it is already in the store and can be
        // found by id.
        const std::lock_guard lock(session->mutex);
        session->targetFileId = target.fileId;
        session->declaredLength = fileSize;
        // The part size is fixed from the settings when the session is created, so later setting
        // changes do not affect open sessions.
        session->metadata = { { fileNameKey, target.name }, { folderIdKey, target.parentId }, { fileSizeKey, fileSize },
            { partSizeKey, settings.partSize }, { expiresKey, nowMs() + sessionLifetimeMs },
            { partsKey, QJsonArray() } };
        resource = sessionResource(exchange, *session);
    }
    m_state.persistence.markDirty();
    exchange.respondJson(201, resource);
}

void BoxUploadSessionRoutes::status(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::shared_ptr<UploadSession> session = openSession(exchange, *caller);
    if (!session)
        return;
    const std::lock_guard lock(session->mutex);
    // Only an open session gets a status answer; expired and committed ones get the refuseClosed
    // answers.
    if (refuseClosed(exchange, *session, false))
        return;
    exchange.respondJson(200, sessionResource(exchange, *session));
}

void BoxUploadSessionRoutes::uploadPart(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const std::shared_ptr<UploadSession> session = openSession(exchange, *caller);
    if (!session)
        return;
    // Header checks run before any body is read, and each refusal drains the body itself.
    const std::optional<QByteArray> digest = digestHeader(exchange);
    if (!digest)
        return;
    const std::optional<ContentRange> range = readPartRange(exchange);
    if (!range)
        return;
    {
        const std::lock_guard lock(session->mutex);
        // The lock covers only these checks and is released before the body streams.
        if (refuseClosed(exchange, *session, false) || !partRangeFitsSession(exchange, *session, *range))
            return;
    }
    const qint64 length = static_cast<qint64>(range->length());
    // A Content-Length that differs from the range is refused before streaming; without one,
    // receivePart enforces the length itself.
    if (exchange.declaredBodyLength() && static_cast<qint64>(*exchange.declaredBodyLength()) != length) {
        exchange.drainBody();
        box::badRequest(QStringLiteral("Content-Length differs from the length of Content-Range"),
            QStringLiteral("request_size_mismatch"))
            .report(exchange);
        return;
    }
    // The bytes arrive without the session's lock, so that parts of one session go up side by side.
    std::optional<ReceivedPart> received = receivePart(exchange, length, *digest);
    if (!received)
        return;
    // Each new part gets a fresh random upper-case hex id; a resend at a held offset keeps the
    // earlier id instead.
    const Part part { randomHex(4).toUpper(), static_cast<qint64>(range->first), length, received->sha1Hex };
    const std::optional<QJsonObject> answer = storePart(exchange, *session, part, received->bytes);
    if (!answer)
        return;
    m_state.persistence.markDirty();
    exchange.respondJson(200, *answer);
}

void BoxUploadSessionRoutes::listParts(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::shared_ptr<UploadSession> session = openSession(exchange, *caller);
    if (!session)
        return;
    const std::optional<qint64> offset = box::queryNumber(exchange, "offset", 0);
    if (!offset)
        return;
    const std::optional<qint64> limit = box::queryNumber(exchange, "limit", 100);
    if (!limit)
        return;
    // offset defaults to 0, and limit defaults to 100 and is clamped to 1–1000. Offset 95 with
    // limit 10 over 100 parts lists parts 95 to 99.
    const qint64 pageLimit = std::clamp<qint64>(*limit, 1, 1000);
    const std::lock_guard lock(session->mutex);
    if (refuseClosed(exchange, *session, false))
        return;
    const std::vector<Part> parts = partsOf(*session);
    QJsonArray entries;
    for (qint64 i = *offset; i < std::min<qint64>(static_cast<qint64>(parts.size()), *offset + pageLimit); ++i)
        entries.append(partToJson(parts[static_cast<size_t>(i)]));
    exchange.respondJson(200,
        { { QStringLiteral("entries"), entries }, { QStringLiteral("limit"), pageLimit },
            { QStringLiteral("offset"), *offset },
            { QStringLiteral("total_count"), static_cast<qint64>(parts.size()) } });
}

void BoxUploadSessionRoutes::answerCommitted(Exchange& exchange, const BoxCaller& caller, const UploadSession& session)
{
    // A repeated commit is answered with the file as it stands in the tree now; if the file is
    // gone, the answer is 404.
    const std::optional<QJsonObject> resource = m_state.trees.withTree(
        box::provider, caller.accountId, [&](TreeStore::Tree& tree) -> std::optional<QJsonObject> {
            const Item* file = box::findFile(tree, session.resultFileId);
            return file ? std::optional(box::itemResource(tree, *file, caller.user)) : std::nullopt;
        });
    if (!resource) {
        box::notFound().report(exchange);
        return;
    }
    exchange.respondJson(
        201, { { QStringLiteral("total_count"), 1 }, { QStringLiteral("entries"), QJsonArray { *resource } } });
}

void BoxUploadSessionRoutes::commit(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller || !requireWrite(exchange, *caller))
        return;
    const std::shared_ptr<UploadSession> session = openSession(exchange, *caller);
    if (!session)
        return;
    const std::optional<QByteArray> digest = digestHeader(exchange);
    if (!digest)
        return;
    const std::optional<QJsonObject> body = readJsonObject(exchange);
    if (!body || !body->value(QStringLiteral("parts")).isArray()) {
        box::badRequest(QStringLiteral("The commit needs a JSON object with \"parts\"")).report(exchange);
        return;
    }

    // The lock is held for the rest of the commit, so the parts, the processing count and the
    // staging cannot change underneath it.
    const std::lock_guard lock(session->mutex);
    if (refuseClosed(exchange, *session, true))
        return;
    if (session->completed) {
        answerCommitted(exchange, *caller, *session);
        return;
    }
    // The parts are checked before any 202, so a wrong list is refused at once rather than after
    // the processing answers.
    if (!listedPartsCoverFile(exchange, *session, body->value(QStringLiteral("parts")).toArray())
        || answeredStillProcessing(exchange, *session))
        return;
    const std::optional<QString> sha1Hex = wholeFileSha1(exchange, *session, *digest);
    if (!sha1Hex)
        return;
    commitAssembledFile(
        exchange, *caller, *session, { body->value(QStringLiteral("attributes")).toObject(), *sha1Hex });
}

// Box assembles the parts after they arrived; until it is done a commit is told to come back.
bool BoxUploadSessionRoutes::answeredStillProcessing(Exchange& exchange, UploadSession& session)
{
    const BoxSettings::Values settings = m_settings.values();
    // The count of 202 answers is seeded from the settings on the first commit that gets this far,
    // then counts down in the metadata. With commitProcessingResponses at 2, the first two commits
    // get 202 with Retry-After and the third goes on to assemble the file.
    if (!session.metadata.contains(processingKey))
        session.metadata.insert(processingKey, settings.commitProcessingResponses);
    const qint64 processingLeft = number(session, processingKey);
    if (processingLeft <= 0)
        return false;
    session.metadata.insert(processingKey, processingLeft - 1);
    m_state.persistence.markDirty();
    exchange.setHeader("Retry-After", std::to_string(settings.commitRetryAfterSeconds));
    exchange.respondEmpty(202);
    return true;
}

void BoxUploadSessionRoutes::commitAssembledFile(
    Exchange& exchange, const BoxCaller& caller, UploadSession& session, const AssembledFile& file)
{
    const qint64 fileSize = number(session, fileSizeKey);
    BoxUploadTarget target;
    target.fileId = session.targetFileId;
    target.parentId = session.metadata.value(folderIdKey).toString();
    target.name = session.metadata.value(fileNameKey).toString();
    // The target is rebuilt from what create stored; only If-Match comes from the commit request.
    target.ifMatch = QString::fromStdString(exchange.header("If-Match"));
    // The target is checked again because the folder or the file may have changed since the
    // session was created.
    if (std::optional<box::Problem> problem = checkBoxUploadTarget(m_state, caller, target, fileSize)) {
        problem->report(exchange);
        return;
    }
    UploadStaging& staging = *session.staging;
    // The staging is cut to the declared file size before it is committed to the blob store.
    staging.truncate(fileSize);
    const BoxUploadedContent content { staging.commit(m_state.blobs), fileSize, file.sha1Hex };
    const BoxCommitResult result = commitBoxUpload(m_state, caller, target, file.attributes, content);
    if (result.problem) {
        // The bytes went with the failed commit; the session cannot be committed any more.
        session.expiredStatus = 404;
        m_state.persistence.markDirty();
        result.problem->report(exchange);
        return;
    }
    // On success the session is kept and marked completed with the new file's id, so a repeated
    // commit is answered by answerCommitted.
    session.completed = true;
    session.completedStatus = 201;
    session.resultFileId = result.resource.value(QStringLiteral("id")).toString();
    staging.discard();
    m_state.persistence.markDirty();
    exchange.respondJson(
        201, { { QStringLiteral("total_count"), 1 }, { QStringLiteral("entries"), QJsonArray { result.resource } } });
}

void BoxUploadSessionRoutes::abort(Exchange& exchange)
{
    const std::optional<BoxCaller> caller = authorizeBoxCall(exchange, m_state.accounts);
    if (!caller)
        return;
    const std::shared_ptr<UploadSession> session = openSession(exchange, *caller);
    if (!session)
        return;
    // Abort removes the session whatever its state, committed or expired included, and answers
    // 204.
    m_state.sessions.remove(session->id);
    m_state.persistence.markDirty();
    exchange.respondEmpty(204);
}

} // namespace tarnwick::fakecloud
