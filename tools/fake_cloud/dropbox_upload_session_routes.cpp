#include "tools/fake_cloud/dropbox_upload_session_routes.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/dropbox_args.h"
#include "tools/fake_cloud/dropbox_content_hash.h"
#include "tools/fake_cloud/dropbox_errors.h"
#include "tools/fake_cloud/dropbox_file_commit.h"
#include "tools/fake_cloud/dropbox_model.h"

#include <QJsonArray>

#include <set>
#include <stdexcept>
#include <vector>

namespace tarnwick::fakecloud {

// An append as its cursor and arguments ask for it.
struct DropboxAppendRequest {
    UploadSession& session;
    const QJsonObject& args;
    qint64 offset = 0;
    bool close = false;
};

namespace {

using dropboxErrors::tagged;

constexpr qint64 blockSize = DropboxSessionState::blockSize;
const QString metadataKey = QStringLiteral("dropbox");

constexpr DropboxArg startFields[] = { { "close", DropboxArgType::Boolean }, { "session_type", DropboxArgType::Union },
    { "content_hash", DropboxArgType::String } };
constexpr DropboxArg appendFields[] = { { "cursor", DropboxArgType::Object, true },
    { "close", DropboxArgType::Boolean }, { "content_hash", DropboxArgType::String } };
constexpr DropboxArg finishFields[] = { { "cursor", DropboxArgType::Object, true },
    { "commit", DropboxArgType::Object, true }, { "content_hash", DropboxArgType::String } };
constexpr DropboxArg cursorFields[]
    = { { "session_id", DropboxArgType::String, true }, { "offset", DropboxArgType::Integer, true } };

// A request body as it arrives: its size, the SHA-256 of each of its 4 MiB blocks, and, with content, its bytes
// written at the request's offset straight away. A refused request leaves bytes behind only where the session holds
// nothing yet, which a later request overwrites; bytes over a block the session holds already wait in `pending` until
// the request is accepted. Without content the bytes are only counted.
struct ReceivedBody {
    Exchange::BodyStatus status = Exchange::BodyStatus::Complete;
    qint64 size = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    QByteArray digests;
    std::vector<std::pair<qint64, QByteArray>> pending;

    bool whole() const { return status == Exchange::BodyStatus::Complete && !tooLarge && !writeFailed; }
    QString contentHash() const { return DropboxContentHasher::combine(digests); }
};

ReceivedBody receive(
    Exchange& exchange, qint64 offset, DropboxSessionContent* content, const std::set<qint64>& heldBlocks = {})
{
    ReceivedBody body;
    DropboxContentHasher hasher;
    body.status = exchange.streamBody([&](const char* data, size_t length) {
        if (body.size + static_cast<qint64>(length) > DropboxUploadSessionRoutes::maximumPayload) {
            body.tooLarge = true;
            return false;
        }
        if (!content) {
            body.size += static_cast<qint64>(length);
            return true;
        }
        hasher.add(data, length);
        // The piece may cross from one block into the next.
        while (length > 0) {
            const qint64 at = offset + body.size;
            const size_t taken = std::min<size_t>(length, static_cast<size_t>(blockSize - at % blockSize));
            if (heldBlocks.contains(at / blockSize)) {
                if (body.pending.empty() || body.pending.back().first / blockSize != at / blockSize)
                    body.pending.emplace_back(at, QByteArray());
                body.pending.back().second.append(data, static_cast<qsizetype>(taken));
            } else if (!content->write(at, data, taken)) {
                body.writeFailed = true;
                return false;
            }
            body.size += static_cast<qint64>(taken);
            data += taken;
            length -= taken;
        }
        return true;
    });
    if (content && body.status == Exchange::BodyStatus::Complete)
        body.digests = hasher.blockDigests();
    return body;
}

// Answers a body that did not arrive as it should; false when it did.
bool refuseBody(Exchange& exchange, const ReceivedBody& body, const QJsonObject& args)
{
    if (body.writeFailed)
        throw std::runtime_error("cannot write the upload session's bytes");
    if (body.tooLarge) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("payload_too_large") }));
        return true;
    }
    if (body.status != Exchange::BodyStatus::Complete) {
        // The connection broke; nobody reads an answer.
        if (!exchange.wasReset())
            dropboxErrors::badRequest(exchange, QStringLiteral("the request body did not arrive whole"));
        return true;
    }
    if (args.value(QStringLiteral("content_hash")).isString()
        && args.value(QStringLiteral("content_hash")).toString() != body.contentHash()) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("content_hash_mismatch") }));
        return true;
    }
    return false;
}

// Bytes of a concurrent session only come through appends: refuses a start or a finish that carries any (true when
// it answered).
bool refuseData(Exchange& exchange)
{
    const ReceivedBody body = receive(exchange, 0, nullptr);
    if (body.status != Exchange::BodyStatus::Complete && !body.tooLarge)
        return true;
    if (body.size > 0) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("concurrent_session_data_not_allowed") }));
        return true;
    }
    return false;
}

void respondNull(Exchange& exchange)
{
    exchange.respond(200, "null", "application/json");
}

// The cursor of an append or a finish; answers 400 and gives nullopt when it is not one.
std::optional<std::pair<QString, qint64>> readCursor(Exchange& exchange, const QJsonObject& args)
{
    const QJsonObject cursor = args.value(QStringLiteral("cursor")).toObject();
    const QString problem = checkDropboxArgs(cursor, cursorFields, QStringLiteral("cursor: "));
    if (!problem.isEmpty()) {
        dropboxErrors::badRequest(exchange, contentArgsSource(exchange) + QStringLiteral(": ") + problem);
        return std::nullopt;
    }
    return std::pair(cursor.value(QStringLiteral("session_id")).toString(),
        static_cast<qint64>(cursor.value(QStringLiteral("offset")).toDouble()));
}

void lookupFailed(Exchange& exchange, const QString& tag, const QJsonObject& leaf = {})
{
    dropboxErrors::routeError(exchange, tagged({ QStringLiteral("lookup_failed"), tag }, leaf));
}

void writePending(const ReceivedBody& body, DropboxSessionState& state)
{
    for (const auto& [at, bytes] : body.pending)
        state.content->write(at, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A concurrent session takes blocks at 4 MiB offsets, and whole blocks but for the closing append; answered when not.
bool concurrentAppendAligned(Exchange& exchange, const DropboxAppendRequest& request)
{
    if (request.offset % blockSize != 0) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("concurrent_session_invalid_offset") }));
        return false;
    }
    if (!request.close && exchange.declaredBodyLength().value_or(0) % blockSize != 0) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("concurrent_session_invalid_data_size") }));
        return false;
    }
    return true;
}

// The "commit" of a finish; nullopt once a malformed one has been answered.
std::optional<DropboxCommitInfo> readFinishCommit(Exchange& exchange, const QJsonObject& args)
{
    const QJsonObject commitArgs = args.value(QStringLiteral("commit")).toObject();
    const QString where = contentArgsSource(exchange);
    const QString commitProblem = checkDropboxArgs(commitArgs, DropboxCommitInfo::fields, QStringLiteral("commit: "));
    if (!commitProblem.isEmpty()) {
        dropboxErrors::badRequest(exchange, where + QStringLiteral(": ") + commitProblem);
        return std::nullopt;
    }
    return DropboxCommitInfo::read(exchange, commitArgs, where + QStringLiteral(": commit"));
}

// A concurrent session is finished without bytes, once closed at the offset and holding every block.
bool blocksReadyToFinish(Exchange& exchange, const DropboxSessionState& state, qint64 offset)
{
    if (refuseData(exchange))
        return false;
    if (!state.closed) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("concurrent_session_not_closed") }));
        return false;
    }
    if (offset != state.length) {
        lookupFailed(
            exchange, QStringLiteral("incorrect_offset"), { { QStringLiteral("correct_offset"), state.length } });
        return false;
    }
    if (!state.complete()) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("concurrent_session_missing_data") }));
        return false;
    }
    return true;
}

// The bytes a finish of a sequential session carries, at the end of what it holds.
bool takeFinalBytes(Exchange& exchange, DropboxSessionState& state, qint64 offset, const QJsonObject& args)
{
    if (offset != state.length) {
        lookupFailed(
            exchange, QStringLiteral("incorrect_offset"), { { QStringLiteral("correct_offset"), state.length } });
        return false;
    }
    // A closed session takes no more bytes, not even with the finish.
    const ReceivedBody body = receive(exchange, offset, state.closed ? nullptr : state.content.get());
    if (refuseBody(exchange, body, args))
        return false;
    if (body.size > 0 && state.closed) {
        lookupFailed(exchange, QStringLiteral("closed"));
        return false;
    }
    writePending(body, state);
    state.length += body.size;
    return true;
}

} // namespace

void DropboxUploadSessionRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "POST", "/2/files/upload_session/start", "dropbox.files.upload_session.start",
        [this](Exchange& exchange) { start(exchange); }, errors);
    router.add(
        host, "POST", "/2/files/upload_session/append_v2", "dropbox.files.upload_session.append_v2",
        [this](Exchange& exchange) { append(exchange); }, errors);
    router.add(
        host, "POST", "/2/files/upload_session/finish", "dropbox.files.upload_session.finish",
        [this](Exchange& exchange) { finish(exchange); }, errors);
}

std::shared_ptr<UploadSession> DropboxUploadSessionRoutes::find(
    const QString& sessionId, const DropboxCaller& caller) const
{
    std::shared_ptr<UploadSession> session = m_state.sessions.find(sessionId);
    if (!session || session->provider != dropbox::provider || session->accountId != caller.accountId)
        return nullptr;
    return session;
}

std::shared_ptr<DropboxSessionState> DropboxUploadSessionRoutes::stateOf(UploadSession& session)
{
    const std::lock_guard lock(m_mutex);
    std::shared_ptr<DropboxSessionState>& state = m_sessions[session.id];
    if (!state) {
        state = std::make_shared<DropboxSessionState>(
            DropboxSessionState::fromJson(session.metadata.value(metadataKey).toObject()));
        const QString stagingPath = session.staging ? session.staging->path() : QString();
        state->content = std::make_shared<DropboxSessionContent>(
            stagingPath.isEmpty() ? QString() : stagingPath + QStringLiteral(".dropbox"));
    }
    return state;
}

void DropboxUploadSessionRoutes::mirror(UploadSession& session, const DropboxSessionState& state)
{
    session.metadata.insert(metadataKey, state.toJson());
    session.declaredLength = state.closed ? std::optional(state.length) : std::nullopt;
    m_state.persistence.markDirty();
}

void DropboxUploadSessionRoutes::forget(UploadSession& session)
{
    std::shared_ptr<DropboxSessionState> state;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_sessions.find(session.id);
        if (it != m_sessions.end()) {
            state = it->second;
            m_sessions.erase(it);
        }
    }
    if (state) {
        state->content->discard();
        if (!session.completed)
            m_state.blobs.remove(state->assembledBlobId);
    }
    session.metadata.remove(metadataKey);
    m_state.persistence.markDirty();
}

QString DropboxUploadSessionRoutes::openWithBlob(
    const DropboxCaller& caller, const QString& blobId, qint64 size, const QString& contentHash)
{
    const std::shared_ptr<UploadSession> session
        = m_state.sessions.create(dropbox::provider, caller.accountId, caller.clientId, caller.scopes);
    const std::lock_guard lock(session->mutex);
    const std::shared_ptr<DropboxSessionState> state = stateOf(*session);
    state->length = size;
    state->closed = true;
    state->assembledBlobId = blobId;
    state->assembledHash = contentHash;
    mirror(*session, *state);
    return session->id;
}

void DropboxUploadSessionRoutes::start(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesContentWrite);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readContentArgs(exchange, startFields);
    if (!args || !checkUploadContentType(exchange))
        return;
    const QJsonValue typeValue = args->value(QStringLiteral("session_type"));
    const QString type
        = typeValue.isNull() || typeValue.isUndefined() ? QStringLiteral("sequential") : unionTag(typeValue);
    if (type != QLatin1String("sequential") && type != QLatin1String("concurrent")) {
        dropboxErrors::badRequest(
            exchange, contentArgsSource(exchange) + QStringLiteral(": session_type: unknown tag '%1'").arg(type));
        return;
    }
    const bool concurrent = type == QLatin1String("concurrent");
    const bool close = args->value(QStringLiteral("close")).toBool(false);
    if (concurrent && close) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("concurrent_session_close_not_allowed") }));
        return;
    }
    if (exchange.declaredBodyLength().value_or(0) > static_cast<uint64_t>(maximumPayload)) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("payload_too_large") }));
        return;
    }
    if (concurrent && refuseData(exchange))
        return;

    const std::shared_ptr<UploadSession> session
        = m_state.sessions.create(dropbox::provider, caller->accountId, caller->clientId, caller->scopes);
    bool accepted = false;
    {
        const std::lock_guard lock(session->mutex);
        const std::shared_ptr<DropboxSessionState> state = stateOf(*session);
        state->concurrent = concurrent;
        const ReceivedBody body = concurrent ? ReceivedBody() : receive(exchange, 0, state->content.get());
        if (refuseBody(exchange, body, *args)) {
            forget(*session);
        } else {
            for (const auto& [at, bytes] : body.pending)
                state->content->write(at, bytes.constData(), static_cast<size_t>(bytes.size()));
            state->length = body.size;
            state->closed = close;
            mirror(*session, *state);
            accepted = true;
        }
    }
    if (!accepted) {
        m_state.sessions.remove(session->id);
        return;
    }
    exchange.respondJson(200, { { QStringLiteral("session_id"), session->id } });
}

void DropboxUploadSessionRoutes::append(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesContentWrite);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readContentArgs(exchange, appendFields);
    if (!args)
        return;
    const std::optional<std::pair<QString, qint64>> cursor = readCursor(exchange, *args);
    if (!cursor || !checkUploadContentType(exchange))
        return;
    const auto& [sessionId, offset] = *cursor;
    const std::shared_ptr<UploadSession> session = find(sessionId, *caller);
    if (!session) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("not_found") }));
        return;
    }
    const DropboxAppendRequest request { *session, *args, offset, args->value(QStringLiteral("close")).toBool(false) };

    std::shared_ptr<DropboxSessionContent> content;
    std::set<qint64> held;
    {
        const std::lock_guard lock(session->mutex);
        DropboxSessionState* state = openForAppend(exchange, *session);
        if (!state)
            return;
        if (!state->concurrent) {
            appendInOrder(exchange, request, *state);
            return;
        }
        if (!concurrentAppendAligned(exchange, request))
            return;
        content = state->content;
        for (const auto& [index, digest] : state->blockDigests)
            held.insert(index);
    }
    appendBlocks(exchange, request, content.get(), held);
}

DropboxSessionState* DropboxUploadSessionRoutes::openForAppend(Exchange& exchange, UploadSession& session)
{
    if (session.expiredStatus != 0) {
        forget(session);
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("not_found") }));
        return nullptr;
    }
    if (session.completed) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("closed") }));
        return nullptr;
    }
    DropboxSessionState* state = stateOf(session).get();
    if (state->closed) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("closed") }));
        return nullptr;
    }
    return state;
}

// A sequential session takes one append at a time, at the end of what it holds.
void DropboxUploadSessionRoutes::appendInOrder(
    Exchange& exchange, const DropboxAppendRequest& request, DropboxSessionState& state)
{
    if (request.offset != state.length) {
        dropboxErrors::routeError(exchange,
            tagged({ QStringLiteral("incorrect_offset") }, { { QStringLiteral("correct_offset"), state.length } }));
        return;
    }
    const ReceivedBody body = receive(exchange, request.offset, state.content.get());
    if (refuseBody(exchange, body, request.args))
        return;
    writePending(body, state);
    state.length += body.size;
    state.closed = request.close;
    mirror(request.session, state);
    respondNull(exchange);
}

// The blocks of a concurrent session arrive in parallel: the session is not held while the bytes come in.
void DropboxUploadSessionRoutes::appendBlocks(Exchange& exchange, const DropboxAppendRequest& request,
    DropboxSessionContent* content, const std::set<qint64>& heldBlocks)
{
    const ReceivedBody body = receive(exchange, request.offset, content, heldBlocks);
    if (body.whole() && !request.close && body.size % blockSize != 0) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("concurrent_session_invalid_data_size") }));
        return;
    }
    if (body.writeFailed) {
        // The session may have ended meanwhile, which discards its bytes.
        const std::lock_guard lock(request.session.mutex);
        if (!openForAppend(exchange, request.session))
            return;
    }
    if (refuseBody(exchange, body, request.args))
        return;

    const std::lock_guard lock(request.session.mutex);
    DropboxSessionState* state = openForAppend(exchange, request.session);
    if (!state)
        return;
    const qint64 end = request.offset + body.size;
    if (request.close && state->heldEnd() > (end + blockSize - 1) / blockSize * blockSize) {
        // Blocks beyond the size the closing append sets.
        dropboxErrors::routeError(exchange,
            tagged({ QStringLiteral("incorrect_offset") }, { { QStringLiteral("correct_offset"), state->heldEnd() } }));
        return;
    }
    writePending(body, *state);
    const qint64 firstBlock = request.offset / blockSize;
    for (qsizetype i = 0; i * 32 < body.digests.size(); ++i)
        state->blockDigests[firstBlock + i] = body.digests.mid(i * 32, 32);
    if (request.close) {
        state->closed = true;
        state->length = end;
    }
    mirror(request.session, *state);
    respondNull(exchange);
}

void DropboxUploadSessionRoutes::finish(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesContentWrite);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readContentArgs(exchange, finishFields);
    if (!args)
        return;
    const std::optional<std::pair<QString, qint64>> cursor = readCursor(exchange, *args);
    if (!cursor)
        return;
    const std::optional<DropboxCommitInfo> commit = readFinishCommit(exchange, *args);
    if (!commit || !checkUploadContentType(exchange))
        return;
    const auto& [sessionId, offset] = *cursor;
    const std::shared_ptr<UploadSession> session = find(sessionId, *caller);
    if (!session) {
        lookupFailed(exchange, QStringLiteral("not_found"));
        return;
    }

    const std::lock_guard lock(session->mutex);
    if (session->expiredStatus != 0) {
        forget(*session);
        lookupFailed(exchange, QStringLiteral("not_found"));
        return;
    }
    if (session->completed) {
        lookupFailed(exchange, QStringLiteral("closed"));
        return;
    }
    const std::shared_ptr<DropboxSessionState> state = stateOf(*session);
    const bool ready = state->concurrent ? blocksReadyToFinish(exchange, *state, offset)
                                         : takeFinalBytes(exchange, *state, offset, *args);
    if (!ready)
        return;
    assemble(*state);
    const DropboxCommitResult result = commitDropboxFile(
        m_state, caller->accountId, *commit, { state->assembledBlobId, state->length, state->assembledHash });
    if (!result.writeError.isEmpty()) {
        mirror(*session, *state);
        dropboxErrors::routeError(exchange, tagged(QStringList { QStringLiteral("path") } + result.writeError));
        return;
    }
    session->completed = true;
    session->completedStatus = 200;
    session->resultFileId = result.metadata.value(QStringLiteral("id")).toString();
    forget(*session);
    exchange.respondJson(200, dropbox::withoutTag(result.metadata));
}

// The session's bytes become one blob with its content hash, once; a finish whose commit failed tries again with it.
void DropboxUploadSessionRoutes::assemble(DropboxSessionState& state)
{
    if (!state.assembledBlobId.isEmpty())
        return;
    if (state.concurrent) {
        QByteArray digests;
        for (const auto& [index, digest] : state.blockDigests)
            digests.append(digest);
        state.assembledHash = DropboxContentHasher::combine(digests);
    } else {
        DropboxContentHasher hasher;
        if (!state.content->read(state.length, [&](const char* data, size_t size) { hasher.add(data, size); }))
            throw std::runtime_error("cannot read the upload session's bytes");
        state.assembledHash = hasher.hex();
    }
    state.assembledBlobId = state.content->commit(m_state.blobs, state.length);
    state.closed = true;
}

std::optional<QJsonObject> DropboxUploadSessionRoutes::describe(const QString& sessionId)
{
    const std::shared_ptr<UploadSession> session = m_state.sessions.find(sessionId);
    if (!session || session->provider != dropbox::provider)
        return std::nullopt;
    const std::lock_guard lock(session->mutex);
    QJsonObject json { { QStringLiteral("id"), session->id }, { QStringLiteral("accountId"), session->accountId },
        { QStringLiteral("completed"), session->completed },
        { QStringLiteral("expired"), session->expiredStatus != 0 } };
    if (session->completed || session->expiredStatus != 0)
        return json;
    const std::shared_ptr<DropboxSessionState> state = stateOf(*session);
    QJsonArray blocks;
    for (const auto& [index, digest] : state->blockDigests)
        blocks.append(index);
    json.insert(
        QStringLiteral("sessionType"), state->concurrent ? QStringLiteral("concurrent") : QStringLiteral("sequential"));
    json.insert(QStringLiteral("closed"), state->closed);
    json.insert(QStringLiteral("length"), state->length);
    if (state->concurrent)
        json.insert(QStringLiteral("blocks"), blocks);
    return json;
}

void DropboxUploadSessionRoutes::reset()
{
    std::map<QString, std::shared_ptr<DropboxSessionState>> sessions;
    {
        const std::lock_guard lock(m_mutex);
        sessions.swap(m_sessions);
    }
    for (const auto& [id, state] : sessions)
        state->content->discard();
}

} // namespace tarnwick::fakecloud
