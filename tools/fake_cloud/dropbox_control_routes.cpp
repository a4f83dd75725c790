#include "tools/fake_cloud/dropbox_control_routes.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/dropbox_content_hash.h"
#include "tools/fake_cloud/dropbox_model.h"
#include "tools/fake_cloud/dropbox_settings.h"
#include "tools/fake_cloud/dropbox_upload_session_routes.h"
#include "tools/fake_cloud/json_body.h"
#include "tools/fake_cloud/seed_content.h"

#include <QJsonArray>

#include <functional>

namespace tarnwick::fakecloud {

namespace {

constexpr ControlField seedFields[] = { { "parent", FieldType::String }, { "items", FieldType::ObjectArray, true } };
constexpr ControlField itemFields[] = { { "name", FieldType::String, true }, { "folder", FieldType::Boolean },
    { "content", FieldType::String }, { "contentBase64", FieldType::String }, { "size", FieldType::Integer },
    { "clientModified", FieldType::String }, { "serverModified", FieldType::String },
    { "revisions", FieldType::ObjectArray }, { "children", FieldType::ObjectArray } };
constexpr ControlField revisionFields[] = { { "content", FieldType::String }, { "contentBase64", FieldType::String },
    { "size", FieldType::Integer }, { "clientModified", FieldType::String }, { "serverModified", FieldType::String } };
constexpr ControlField settingsFields[] = { { "listPageSize", FieldType::Integer } };
const QStringList timeKeys { QStringLiteral("clientModified"), QStringLiteral("serverModified") };

const seedContent::ItemRules& seedRules()
{
    static const seedContent::ItemRules rules { itemFields, revisionFields, timeKeys, timeKeys,
        [](const QJsonObject& item) { return item.value(QStringLiteral("folder")).toBool(); },
        [](const QJsonObject& item, const QString& where) {
            const QString name = item.value(QStringLiteral("name")).toString();
            if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String(".."))
                return QStringLiteral("\"%1name\" must be a file name").arg(where);
            return QString();
        },
        true };
    return rules;
}

QJsonObject describe(const TreeStore::Tree& tree, const Item& item)
{
    QJsonObject json { { QStringLiteral("id"), item.id }, { QStringLiteral("name"), item.name },
        { QStringLiteral("path"), dropbox::displayPath(tree, item) }, { QStringLiteral("folder"), item.folder } };
    if (item.folder) {
        QJsonArray children;
        for (const Item* child : dropbox::children(tree, item.id, false))
            children.append(describe(tree, *child));
        json.insert(QStringLiteral("children"), children);
        return json;
    }
    QJsonArray revisions;
    for (const Revision& revision : item.revisions) {
        revisions.append(
            QJsonObject { { QStringLiteral("rev"), revision.id }, { QStringLiteral("size"), revision.size },
                { QStringLiteral("contentHash"), dropbox::contentHashOf(item, revision.id) },
                { QStringLiteral("serverModified"), dropbox::timestamp(revision.modifiedMs) },
                { QStringLiteral("clientModified"), dropbox::timestamp(dropbox::clientModifiedOf(item, revision)) } });
    }
    if (!revisions.isEmpty()) {
        const QJsonObject head = revisions.last().toObject();
        for (const QString& key : { QStringLiteral("rev"), QStringLiteral("size"), QStringLiteral("contentHash") })
            json.insert(key, head.value(key));
    }
    json.insert(QStringLiteral("revisions"), revisions);
    return json;
}

// The folder the seeded items go into, made when missing; null, with the reason in `failure`, when a file is in the
// way.
const Item* seedParentFolder(TreeStore::Tree& tree, const DropboxPath& path, QString& failure)
{
    if (path.names.isEmpty())
        return dropbox::resolve(tree, DropboxPath {});
    dropbox::Placement placement = dropbox::place(tree, path);
    if (!placement.writeError.isEmpty() || (placement.existing && !placement.existing->folder)) {
        failure = QStringLiteral("A file is in the way of the parent folder");
        return nullptr;
    }
    if (placement.existing)
        return placement.existing;
    placement.missing.append(placement.name);
    return &dropbox::createMissingFolders(tree, placement);
}

// Why the folder cannot take the items: one of their names is held there already; empty when it can.
QString takenName(TreeStore::Tree& tree, const QString& folderId, const QJsonArray& items)
{
    for (const QJsonValue& value : items) {
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        if (dropbox::child(tree, folderId, name))
            return QStringLiteral("An item named \"%1\" exists in the parent folder").arg(name);
    }
    return {};
}

void addSeededRevision(
    seedContent::Destination& destination, Item& item, const QJsonObject& revisionJson, const QByteArray& bytes)
{
    DropboxContentHasher hasher;
    hasher.add(bytes.constData(), static_cast<size_t>(bytes.size()));
    Revision revision = seedContent::storeRevision(destination, bytes, dropbox::newRev(), item.name);
    revision.modifiedMs = seedContent::timeOr(revisionJson, QStringLiteral("serverModified"), item.createdMs);
    const qint64 clientModified
        = seedContent::timeOr(revisionJson, QStringLiteral("clientModified"), revision.modifiedMs);
    dropbox::setRevisionFacts(item, revision.id, hasher.hex(), clientModified);
    item.modifiedMs = revision.modifiedMs;
    item.revisions.push_back(revision);
}

seedContent::StoredItem seedItem(
    seedContent::Destination& destination, const QString& parentId, const QJsonObject& itemJson)
{
    Item item;
    item.id = dropbox::newItemId();
    item.name = itemJson.value(QStringLiteral("name")).toString();
    item.folder = itemJson.value(QStringLiteral("folder")).toBool();
    item.parents = { parentId };
    item.createdMs = item.modifiedMs = nowMs();
    if (!item.folder) {
        seedContent::forEachVersion(
            itemJson, destination.seed, [&](const QJsonObject& revisionJson, const QByteArray& bytes) {
                addSeededRevision(destination, item, revisionJson, bytes);
            });
    }
    const Item& stored = dropbox::insertItem(destination.tree, item);
    seedContent::StoredItem result { { { QStringLiteral("id"), stored.id }, { QStringLiteral("name"), stored.name },
                                         { QStringLiteral("path"), dropbox::displayPath(destination.tree, stored) } },
        std::nullopt };
    if (stored.folder)
        result.folderId = stored.id;
    else
        result.entry.insert(QStringLiteral("rev"), stored.revisions.back().id);
    return result;
}

} // namespace

void DropboxControlRoutes::registerOn(Router& router)
{
    const std::string prefix = "/_control/dropbox/accounts/([^/]+)";
    router.add("control", "POST", prefix + "/items", "control.dropbox.seed", [this](Exchange& e) { seed(e); });
    router.add("control", "GET", prefix + "/tree", "control.dropbox.tree", [this](Exchange& e) { tree(e); });
    router.add("control", "GET", prefix + "/content", "control.dropbox.content", [this](Exchange& e) { content(e); });
    router.add("control", "GET", "/_control/dropbox/sessions/([^/]+)", "control.dropbox.session",
        [this](Exchange& e) { session(e); });
    router.add("control", "GET", "/_control/dropbox/settings", "control.dropbox.settings.get",
        [this](Exchange& exchange) { exchange.respondJson(200, settingsJson()); });
    router.add("control", "PUT", "/_control/dropbox/settings", "control.dropbox.settings.set",
        [this](Exchange& e) { updateSettings(e); });
}

void DropboxControlRoutes::seed(Exchange& exchange)
{
    const std::optional<seedContent::Request> request
        = seedContent::readRequest(exchange, m_state.accounts, seedFields);
    if (!request)
        return;
    const ParsedDropboxPath parent
        = DropboxPath::parse(request->body.value(QStringLiteral("parent")).toString(), { true, false, false });
    if (!parent.path) {
        respondControlError(exchange, 400,
            QStringLiteral("\"parent\" must be a Dropbox path such as \"/Backups\", or \"\" for the root"));
        return;
    }
    const QJsonArray items = request->body.value(QStringLiteral("items")).toArray();
    const QString problem = seedContent::checkItems(items, QStringLiteral("items"), seedRules());
    if (!problem.isEmpty()) {
        respondControlError(exchange, 400, problem);
        return;
    }

    QString failure;
    const QJsonArray created = m_state.trees.withTree(
        dropbox::provider, request->accountId, [&](TreeStore::Tree& tree) {
            const Item* folder = seedParentFolder(tree, *parent.path, failure);
            if (!folder)
                return QJsonArray();
            failure = takenName(tree, folder->id, items);
            if (!failure.isEmpty())
                return QJsonArray();
            seedContent::Destination destination { tree, m_state.blobs, tree.nextSequence };
            return seedContent::storeAll(folder->id, items, [&](const QString& folderId, const QJsonObject& itemJson) {
                return seedItem(destination, folderId, itemJson);
            });
        });
    if (!failure.isEmpty()) {
        respondControlError(exchange, 409, failure);
        return;
    }
    m_state.persistence.markDirty();
    exchange.respondJson(200, { { QStringLiteral("items"), created } });
}

void DropboxControlRoutes::tree(Exchange& exchange)
{
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(QString::fromStdString(exchange.pathPart(1)));
    if (!account) {
        respondControlError(exchange, 404, QStringLiteral("No such account"));
        return;
    }
    exchange.respondJson(200, m_state.trees.withTree(dropbox::provider, account->id, [](TreeStore::Tree& tree) {
        return describe(tree, *dropbox::resolve(tree, DropboxPath {}));
    }));
}

void DropboxControlRoutes::content(Exchange& exchange)
{
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(QString::fromStdString(exchange.pathPart(1)));
    const QString text = exchange.hasParam("rev")
        ? QStringLiteral("rev:") + QString::fromStdString(exchange.param("rev"))
        : QString::fromStdString(exchange.param("path"));
    const ParsedDropboxPath path = DropboxPath::parse(text, { false, true, true });
    const QString blob = account && path.path ? m_state.trees.withTree(dropbox::provider, account->id,
                             [&](TreeStore::Tree& tree) {
                                 const Revision* revision = nullptr;
                                 const Item* item = dropbox::resolve(tree, *path.path, &revision);
                                 if (!item || item->revisions.empty())
                                     return QString();
                                 return revision ? revision->blobId : item->revisions.back().blobId;
                             })
                                              : QString();
    if (blob.isEmpty()) {
        respondControlError(exchange, 404, QStringLiteral("No such account, file or revision"));
        return;
    }
    exchange.respond(200, m_state.blobs.readAll(blob).toStdString(), "application/octet-stream");
}

void DropboxControlRoutes::session(Exchange& exchange)
{
    const std::optional<QJsonObject> described = m_sessions.describe(QString::fromStdString(exchange.pathPart(1)));
    if (!described)
        respondControlError(exchange, 404, QStringLiteral("No such Dropbox upload session"));
    else
        exchange.respondJson(200, *described);
}

QJsonObject DropboxControlRoutes::settingsJson() const
{
    return { { QStringLiteral("listPageSize"), m_settings.values().listPageSize } };
}

void DropboxControlRoutes::updateSettings(Exchange& exchange)
{
    const std::optional<QJsonObject> body = readControlBody(exchange, settingsFields);
    if (!body)
        return;
    if (body->contains(QStringLiteral("listPageSize"))) {
        const qint64 size = body->value(QStringLiteral("listPageSize")).toInteger();
        if (size < 1 || size > 2000) {
            respondControlError(exchange, 400, QStringLiteral("\"listPageSize\" must be from 1 to 2000"));
            return;
        }
        m_settings.update([size](DropboxSettings::Values& values) { values.listPageSize = static_cast<int>(size); });
    }
    exchange.respondJson(200, settingsJson());
}

} // namespace tarnwick::fakecloud
