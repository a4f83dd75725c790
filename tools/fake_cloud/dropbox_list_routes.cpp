#include "tools/fake_cloud/dropbox_list_routes.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/dropbox_args.h"
#include "tools/fake_cloud/dropbox_auth.h"
#include "tools/fake_cloud/dropbox_errors.h"
#include "tools/fake_cloud/dropbox_model.h"
#include "tools/fake_cloud/dropbox_settings.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick::fakecloud {

namespace {

using dropboxErrors::tagged;

constexpr DropboxArg listFields[] = { { "path", DropboxArgType::String, true },
    { "recursive", DropboxArgType::Boolean }, { "include_media_info", DropboxArgType::Boolean },
    { "include_deleted", DropboxArgType::Boolean }, { "include_has_explicit_shared_members", DropboxArgType::Boolean },
    { "include_mounted_folders", DropboxArgType::Boolean }, { "limit", DropboxArgType::Integer },
    { "shared_link", DropboxArgType::Object }, { "include_property_groups", DropboxArgType::Union },
    { "include_non_downloadable_files", DropboxArgType::Boolean } };
constexpr DropboxArg continueFields[] = { { "cursor", DropboxArgType::String, true } };

QString accountTag(const QString& accountId)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(accountId.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

// Where a listing stands: which folder, how deep, and the creation sequence of the last entry answered.
struct DropboxListRoutes::Cursor {
    QString accountId;
    QString folderId;
    bool recursive = false;
    qint64 seen = 0;
    qint64 pageSize = 0;

    QString encode() const
    {
        const QJsonObject json { { QStringLiteral("a"), accountTag(accountId) }, { QStringLiteral("f"), folderId },
            { QStringLiteral("r"), recursive }, { QStringLiteral("s"), seen }, { QStringLiteral("n"), pageSize } };
        return QString::fromLatin1(QJsonDocument(json)
                                       .toJson(QJsonDocument::Compact)
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    static std::optional<Cursor> decode(const QString& text, const QString& accountId)
    {
        const QJsonObject json
            = QJsonDocument::fromJson(QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding)).object();
        if (json.value(QStringLiteral("a")).toString() != accountTag(accountId)
            || !json.value(QStringLiteral("f")).isString() || json.value(QStringLiteral("n")).toInteger() < 1)
            return std::nullopt;
        return Cursor { accountId, json.value(QStringLiteral("f")).toString(), json.value(QStringLiteral("r")).toBool(),
            json.value(QStringLiteral("s")).toInteger(), json.value(QStringLiteral("n")).toInteger() };
    }
};

void DropboxListRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "POST", "/2/files/list_folder", "dropbox.files.list_folder",
        [this](Exchange& exchange) { list(exchange); }, errors);
    router.add(
        host, "POST", "/2/files/list_folder/continue", "dropbox.files.list_folder.continue",
        [this](Exchange& exchange) { next(exchange); }, errors);
}

void DropboxListRoutes::list(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesMetadataRead);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readRpcArgs(exchange, listFields);
    if (!args)
        return;
    const ParsedDropboxPath parsed
        = DropboxPath::parse(args->value(QStringLiteral("path")).toString(), { true, true, false });
    if (!parsed.patternProblem.isEmpty()) {
        dropboxErrors::badRequest(exchange, QStringLiteral("request body: path: ") + parsed.patternProblem);
        return;
    }
    const QJsonValue limit = args->value(QStringLiteral("limit"));
    if (limit.isDouble() && (limit.toInteger() < 1 || limit.toInteger() > 2000)) {
        dropboxErrors::badRequest(
            exchange, QStringLiteral("request body: limit: %1 is not within range [1, 2000]").arg(limit.toInteger()));
        return;
    }
    if (parsed.malformed) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("path"), QStringLiteral("malformed_path") }));
        return;
    }
    // Listing through a shared link is not modelled: no link leads anywhere.
    if (args->value(QStringLiteral("shared_link")).isObject()) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("path"), QStringLiteral("not_found") }));
        return;
    }

    QStringList error;
    const QString folderId = m_state.trees.withTree(dropbox::provider, caller->accountId, [&](TreeStore::Tree& tree) {
        const Item* folder = dropbox::resolve(tree, *parsed.path);
        if (!folder)
            error = { QStringLiteral("path"), QStringLiteral("not_found") };
        else if (!folder->folder)
            error = { QStringLiteral("path"), QStringLiteral("not_folder") };
        return folder ? folder->id : QString();
    });
    if (!error.isEmpty()) {
        dropboxErrors::routeError(exchange, tagged(error));
        return;
    }
    answerPage(exchange,
        { caller->accountId, folderId, args->value(QStringLiteral("recursive")).toBool(false), 0,
            limit.isDouble() ? limit.toInteger() : m_settings.values().listPageSize });
}

void DropboxListRoutes::next(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesMetadataRead);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readRpcArgs(exchange, continueFields);
    if (!args)
        return;
    const std::optional<Cursor> cursor
        = Cursor::decode(args->value(QStringLiteral("cursor")).toString(), caller->accountId);
    if (!cursor) {
        dropboxErrors::badRequest(exchange, QStringLiteral("Invalid \"cursor\" parameter"));
        return;
    }
    answerPage(exchange, *cursor);
}

void DropboxListRoutes::answerPage(Exchange& exchange, const Cursor& cursor)
{
    Cursor after = cursor;
    bool found = true;
    bool hasMore = false;
    const QJsonArray entries = m_state.trees.withTree(dropbox::provider, cursor.accountId, [&](TreeStore::Tree& tree) {
        QJsonArray page;
        const auto folder = tree.items.find(cursor.folderId);
        if (folder == tree.items.end()) {
            found = false;
            return page;
        }
        std::vector<const Item*> candidates = dropbox::children(tree, cursor.folderId, cursor.recursive);
        // A recursive listing of a folder other than the root starts with the folder itself.
        if (cursor.recursive && !dropbox::isRoot(tree, folder->second))
            candidates.insert(candidates.begin(), &folder->second);
        for (const Item* item : candidates) {
            if (item->sequence <= cursor.seen)
                continue;
            if (page.size() >= cursor.pageSize) {
                hasMore = true;
                break;
            }
            page.append(dropbox::metadata(tree, *item));
            after.seen = item->sequence;
        }
        return page;
    });
    if (!found) {
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("path"), QStringLiteral("not_found") }));
        return;
    }
    exchange.respondJson(200,
        { { QStringLiteral("entries"), entries }, { QStringLiteral("cursor"), after.encode() },
            { QStringLiteral("has_more"), hasMore } });
}

} // namespace tarnwick::fakecloud
