#include "tools/fake_cloud/dropbox_file_routes.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/dropbox_args.h"
#include "tools/fake_cloud/dropbox_auth.h"
#include "tools/fake_cloud/dropbox_errors.h"
#include "tools/fake_cloud/dropbox_model.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

namespace {

using dropboxErrors::tagged;

constexpr DropboxArg metadataFields[] = { { "path", DropboxArgType::String, true },
    { "include_media_info", DropboxArgType::Boolean }, { "include_deleted", DropboxArgType::Boolean },
    { "include_has_explicit_shared_members", DropboxArgType::Boolean },
    { "include_property_groups", DropboxArgType::Union } };
constexpr DropboxArg createFolderFields[]
    = { { "path", DropboxArgType::String, true }, { "autorename", DropboxArgType::Boolean } };
constexpr DropboxArg deleteFields[]
    = { { "path", DropboxArgType::String, true }, { "parent_rev", DropboxArgType::String } };
constexpr DropboxArg revisionFields[] = { { "path", DropboxArgType::String, true }, { "mode", DropboxArgType::Union },
    { "limit", DropboxArgType::Integer }, { "before_rev", DropboxArgType::String } };

// Reads the "path" argument; answers 400 for a path the route does not take, or 409 with `lookupTag` and
// "malformed_path" for a malformed one, and gives nullopt then.
std::optional<DropboxPath> readPath(
    Exchange& exchange, const QJsonObject& args, DropboxPath::Forms forms, const QString& lookupTag)
{
    const QString text = args.value(QStringLiteral("path")).toString();
    if (text.isEmpty() && !forms.root) {
        dropboxErrors::badRequest(exchange, QStringLiteral("request body: path: The root folder is unsupported."));
        return std::nullopt;
    }
    const ParsedDropboxPath parsed = DropboxPath::parse(text, forms);
    if (!parsed.patternProblem.isEmpty()) {
        dropboxErrors::badRequest(exchange, QStringLiteral("request body: path: ") + parsed.patternProblem);
        return std::nullopt;
    }
    if (parsed.malformed) {
        dropboxErrors::routeError(exchange, tagged({ lookupTag, QStringLiteral("malformed_path") }));
        return std::nullopt;
    }
    return parsed.path;
}

} // namespace

void DropboxFileRoutes::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "POST", "/2/files/get_metadata", "dropbox.files.get_metadata",
        [this](Exchange& exchange) { getMetadata(exchange); }, errors);
    router.add(
        host, "POST", "/2/files/create_folder_v2", "dropbox.files.create_folder_v2",
        [this](Exchange& exchange) { createFolder(exchange); }, errors);
    router.add(
        host, "POST", "/2/files/delete_v2", "dropbox.files.delete_v2", [this](Exchange& exchange) { remove(exchange); },
        errors);
    router.add(
        host, "POST", "/2/files/list_revisions", "dropbox.files.list_revisions",
        [this](Exchange& exchange) { listRevisions(exchange); }, errors);
}

void DropboxFileRoutes::getMetadata(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesMetadataRead);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readRpcArgs(exchange, metadataFields);
    if (!args)
        return;
    const std::optional<DropboxPath> path = readPath(exchange, *args, { false, true, true }, QStringLiteral("path"));
    if (!path)
        return;
    const std::optional<QJsonObject> metadata
        = m_state.trees.withTree(dropbox::provider, caller->accountId, [&](TreeStore::Tree& tree) {
              const Revision* revision = nullptr;
              const Item* item = dropbox::resolve(tree, *path, &revision);
              return item && !dropbox::isRoot(tree, *item) ? std::optional(dropbox::metadata(tree, *item, revision))
                                                           : std::nullopt;
          });
    if (!metadata)
        dropboxErrors::routeError(exchange, tagged({ QStringLiteral("path"), QStringLiteral("not_found") }));
    else
        exchange.respondJson(200, *metadata);
}

void DropboxFileRoutes::createFolder(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesContentWrite);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readRpcArgs(exchange, createFolderFields);
    if (!args)
        return;
    const std::optional<DropboxPath> path = readPath(exchange, *args, { false, false, false }, QStringLiteral("path"));
    if (!path)
        return;
    const bool autorename = args->value(QStringLiteral("autorename")).toBool(false);
    QStringList writeError;
    const QJsonObject metadata
        = m_state.trees.withTree(dropbox::provider, caller->accountId, [&](TreeStore::Tree& tree) {
              dropbox::Placement placement = dropbox::place(tree, *path);
              if (placement.writeError.isEmpty() && placement.existing) {
                  if (autorename)
                      placement.name = dropbox::freeName(tree, placement.parent->id, placement.name);
                  else
                      placement.writeError = { QStringLiteral("conflict"),
                          placement.existing->folder ? QStringLiteral("folder") : QStringLiteral("file") };
              }
              if (!placement.writeError.isEmpty()) {
                  writeError = placement.writeError;
                  return QJsonObject();
              }
              Item folder;
              folder.id = dropbox::newItemId();
              folder.name = placement.name;
              folder.folder = true;
              folder.parents = { dropbox::createMissingFolders(tree, placement).id };
              folder.createdMs = folder.modifiedMs = nowMs();
              return dropbox::metadata(tree, dropbox::insertItem(tree, folder));
          });
    if (!writeError.isEmpty()) {
        dropboxErrors::routeError(exchange, tagged(QStringList { QStringLiteral("path") } + writeError));
        return;
    }
    m_state.persistence.markDirty();
    exchange.respondJson(200, { { QStringLiteral("metadata"), dropbox::withoutTag(metadata) } });
}

void DropboxFileRoutes::remove(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesContentWrite);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readRpcArgs(exchange, deleteFields);
    if (!args)
        return;
    const std::optional<DropboxPath> path
        = readPath(exchange, *args, { false, true, false }, QStringLiteral("path_lookup"));
    if (!path)
        return;
    const QJsonValue parentRev = args->value(QStringLiteral("parent_rev"));
    QStringList error;
    QStringList blobs;
    const QJsonObject metadata
        = m_state.trees.withTree(dropbox::provider, caller->accountId, [&](TreeStore::Tree& tree) {
              const Item* item = dropbox::resolve(tree, *path);
              if (!item || dropbox::isRoot(tree, *item)) {
                  error = { QStringLiteral("path_lookup"), QStringLiteral("not_found") };
                  return QJsonObject();
              }
              // A delete that names the version it expects leaves a file that changed since alone.
              if (parentRev.isString() && !item->folder && !item->revisions.empty()
                  && item->revisions.back().id != parentRev.toString()) {
                  error = { QStringLiteral("path_write"), QStringLiteral("conflict"), QStringLiteral("file") };
                  return QJsonObject();
              }
              const QJsonObject described = dropbox::metadata(tree, *item);
              blobs = removeItemTree(tree, item->id);
              return described;
          });
    if (!error.isEmpty()) {
        dropboxErrors::routeError(exchange, tagged(error));
        return;
    }
    for (const QString& blob : blobs)
        m_state.blobs.remove(blob);
    m_state.persistence.markDirty();
    exchange.respondJson(200, { { QStringLiteral("metadata"), metadata } });
}

void DropboxFileRoutes::listRevisions(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::filesMetadataRead);
    if (!caller)
        return;
    const std::optional<QJsonObject> args = readRpcArgs(exchange, revisionFields);
    if (!args)
        return;
    const QJsonValue modeValue = args->value(QStringLiteral("mode"));
    const QString mode = modeValue.isNull() || modeValue.isUndefined() ? QStringLiteral("path") : unionTag(modeValue);
    if (mode != QLatin1String("path") && mode != QLatin1String("id")) {
        dropboxErrors::badRequest(exchange, QStringLiteral("request body: mode: unknown tag '%1'").arg(mode));
        return;
    }
    const qint64 limit = args->value(QStringLiteral("limit")).toInteger(10);
    if (limit < 1 || limit > 100) {
        dropboxErrors::badRequest(
            exchange, QStringLiteral("request body: limit: %1 is not within range [1, 100]").arg(limit));
        return;
    }
    const std::optional<DropboxPath> path = readPath(exchange, *args, { false, true, false }, QStringLiteral("path"));
    if (!path)
        return;
    const QString beforeRev = args->value(QStringLiteral("before_rev")).toString();
    QStringList error;
    const QJsonArray entries = m_state.trees.withTree(dropbox::provider, caller->accountId, [&](TreeStore::Tree& tree) {
        const Item* item = dropbox::resolve(tree, *path);
        QJsonArray found;
        if (!item || dropbox::isRoot(tree, *item)) {
            error = { QStringLiteral("path"), QStringLiteral("not_found") };
            return found;
        }
        if (item->folder) {
            error = { QStringLiteral("path"), QStringLiteral("not_file") };
            return found;
        }
        // Newest first; with before_rev, only versions older than that one.
        bool taking = beforeRev.isEmpty();
        for (auto it = item->revisions.rbegin(); it != item->revisions.rend() && found.size() < limit; ++it) {
            if (taking)
                found.append(dropbox::withoutTag(dropbox::metadata(tree, *item, &*it)));
            else if (it->id == beforeRev)
                taking = true;
        }
        return found;
    });
    if (!error.isEmpty()) {
        dropboxErrors::routeError(exchange, tagged(error));
        return;
    }
    exchange.respondJson(200, { { QStringLiteral("is_deleted"), false }, { QStringLiteral("entries"), entries } });
}

} // namespace tarnwick::fakecloud
