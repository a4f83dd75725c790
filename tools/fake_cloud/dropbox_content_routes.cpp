#include "tools/fake_cloud/dropbox_content_routes.h"

#include "tools/fake_cloud/byte_range_request.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/drive_media.h"
#include "tools/fake_cloud/dropbox_args.h"
#include "tools/fake_cloud/dropbox_auth.h"
#include "tools/fake_cloud/dropbox_content_hash.h"
#include "tools/fake_cloud/dropbox_errors.h"
#include "tools/fake_cloud/dropbox_file_commit.h"
#include "tools/fake_cloud/dropbox_model.h"
#include "tools/fake_cloud/dropbox_upload_session_routes.h"

#include <vector>

namespace tarnwick::fakecloud {

namespace {

using dropboxErrors::tagged;

constexpr DropboxArg downloadFields[] = { { "path", DropboxArgType::String, true }, { "rev", DropboxArgType::String } };

std::vector<DropboxArg> uploadFields()
{
    std::vector<DropboxArg> fields(std::begin(DropboxCommitInfo::fields), std::end(DropboxCommitInfo::fields));
    fields.push_back({ "content_hash", DropboxArgType::String });
    return fields;
}

} // namespace

void DropboxContentRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "POST", "/2/files/upload", "dropbox.files.upload", [this](Exchange& exchange) { upload(exchange); },
        errors);
    // Downloads also take GET, with the arguments in the header or the "arg" parameter.
    for (const char* method : { "POST", "GET" })
        router.add(
            host, method, "/2/files/download", "dropbox.files.download",
            [this](Exchange& exchange) { download(exchange); }, errors);
}

void DropboxContentRoutes::upload(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesContentWrite);
    if (!caller)
        return;
    static const std::vector<DropboxArg> fields = uploadFields();
    const std::optional<QJsonObject> args = readContentArgs(exchange, fields);
    if (!args)
        return;
    const std::optional<DropboxCommitInfo> commit
        = DropboxCommitInfo::read(exchange, *args, contentArgsSource(exchange));
    if (!commit || !checkUploadContentType(exchange))
        return;
    const qint64 limit = DropboxUploadSessionRoutes::maximumPayload;
    if (exchange.declaredBodyLength().value_or(0) > static_cast<uint64_t>(limit)) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("payload_too_large") }));
        return;
    }
    std::string body;
    switch (exchange.readBody(body, static_cast<size_t>(limit))) {
    case Exchange::BodyStatus::Complete:
        break;
    case Exchange::BodyStatus::TooLarge:
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("payload_too_large") }));
        return;
    case Exchange::BodyStatus::Interrupted:
        if (!exchange.wasReset())
            dropboxErrors::badRequest(exchange, QStringLiteral("the request body did not arrive whole"));
        return;
    }
    DropboxContentHasher hasher;
    hasher.add(body.data(), body.size());
    const QString contentHash = hasher.hex();
    if (args->value(QStringLiteral("content_hash")).isString()
        && args->value(QStringLiteral("content_hash")).toString() != contentHash) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("content_hash_mismatch") }));
        return;
    }
    const qint64 size = static_cast<qint64>(body.size());
    const QString blobId = m_state.blobs.put(QByteArray::fromStdString(body));
    const DropboxCommitResult result
        = commitDropboxFile(m_state, caller->accountId, *commit, { blobId, size, contentHash });
    if (!result.writeError.isEmpty()) {
        // The bytes stay in an upload session, which a finish can store elsewhere.
        QJsonObject error { { QStringLiteral(".tag"), QStringLiteral("path") },
            { QStringLiteral("reason"), tagged(result.writeError) },
            { QStringLiteral("upload_session_id"), m_sessions.openWithBlob(*caller, blobId, size, contentHash) } };
        dropboxErrors::routeError(exchange, error);
        return;
    }
    exchange.respondJson(200, dropbox::withoutTag(result.metadata));
}

void DropboxContentRoutes::download(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesContentRead);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readContentArgs(exchange, downloadFields);
    if (!args)
        return;
    const ParsedDropboxPath parsed
        = DropboxPath::parse(args->value(QStringLiteral("path")).toString(), { false, true, true });
    if (!parsed.patternProblem.isEmpty()) {
        dropboxErrors::badRequest(
            exchange, contentArgsSource(exchange) + QStringLiteral(": path: ") + parsed.patternProblem);
        return;
    }
    if (parsed.malformed) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("path"), QStringLiteral("malformed_path") }));
        return;
    }
    const QString rev = args->value(QStringLiteral("rev")).toString();
    QStringList error;
    QJsonObject metadata;
    std::optional<BlobStore::Content> content;
    m_state.trees.withTree(dropbox::provider, caller->accountId, [&](TreeStore::Tree& tree) {
        const Revision* revision = nullptr;
        const Item* item = dropbox::resolve(tree, *parsed.path, &revision);
        if (item && !item->folder && !rev.isEmpty()) {
            revision = nullptr;
            for (const Revision& stored : item->revisions) {
                if (stored.id == rev)
                    revision = &stored;
            }
            if (!revision)
                item = nullptr;
        }
        if (!item || dropbox::isRoot(tree, *item)) {
            error = { QStringLiteral("path"), QStringLiteral("not_found") };
            return;
        }
        if (item->folder || item->revisions.empty()) {
            error = { QStringLiteral("path"), QStringLiteral("not_file") };
            return;
        }
        if (!revision)
            revision = &item->revisions.back();
        metadata = dropbox::withoutTag(dropbox::metadata(tree, *item, revision));
        content = m_state.blobs.open(revision->blobId);
    });
    if (!error.isEmpty() || !content) {
        dropboxErrors::routeError(exchange,
            tagged(error.isEmpty() ? QStringList { QStringLiteral("path"), QStringLiteral("not_found") } : error));
        return;
    }
    exchange.setHeader("Dropbox-API-Result", headerSafeJson(metadata));
    const uint64_t total = static_cast<uint64_t>(content->size);
    if (exchange.hasHeader("Range")
        && ByteRangeRequest::parse(exchange.header("Range"), total).kind == ByteRangeRequest::Kind::Unsatisfiable) {
        exchange.setHeader("Content-Range", "bytes */" + std::to_string(total));
        exchange.respond(416, "Requested Range Not Satisfiable", "text/plain; charset=utf-8");
        return;
    }
    respondWithBlob(exchange, *content, QStringLiteral("application/octet-stream"));
}

} // namespace tarnwick::fakecloud
