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
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(QString::fromStdString(exchange.pathPart(1)));
    const std::optional<QJsonObject> body = readControlBody(exchange, seedFields, 512 * 1024 * 1024);
    if (!body)
        return;
    if (!account) {
        respondControlError(exchange, 404, QStringLiteral("No such account"));
        return;
    }
    const ParsedDropboxPath parent
        = DropboxPath::parse(body->value(QStringLiteral("parent")).toString(), { true, false, false });
    if (!parent.path) {
        respondControlError(exchange, 400,
            QStringLiteral("\"parent\" must be a Dropbox path such as \"/Backups\", or \"\" for the root"));
        return;
    }
    const QJsonArray items = body->value(QStringLiteral("items")).toArray();
    const QString problem = seedContent::checkItems(items, QStringLiteral("items"), seedRules());
    if (!problem.isEmpty()) {
        respondControlError(exchange, 400, problem);
        return;
    }

    QString failure;
    const QJsonArray created = m_state.trees.withTree(dropbox::provider, account->id, [&](TreeStore::Tree& tree) {
        Item* folder = dropbox::resolve(tree, DropboxPath {});
        if (!parent.path->names.isEmpty()) {
            dropbox::Placement placement = dropbox::place(tree, *parent.path);
            if (!placement.writeError.isEmpty() || (placement.existing && !placement.existing->folder)) {
                failure = QStringLiteral("A file is in the way of the parent folder");
                return QJsonArray();
            }
            if (placement.existing) {
                folder = placement.existing;
            } else {
                placement.missing.append(placement.name);
                folder = &dropbox::createMissingFolders(tree, placement);
            }
        }
        for (const QJsonValue& value : items) {
            if (dropbox::child(tree, folder->id, value.toObject().value(QStringLiteral("name")).toString())) {
                failure = QStringLiteral("An item named \"%1\" exists in the parent folder")
                              .arg(value.toObject().value(QStringLiteral("name")).toString());
                return QJsonArray();
            }
        }
        qint64 seed = tree.nextSequence;
        std::function<QJsonArray(const QString&, const QJsonArray&)> addAll;
        addAll = [&](const QString& parentId, const QJsonArray& itemsJson) {
            QJsonArray result;
            for (const QJsonValue& value : itemsJson) {
                const QJsonObject itemJson = value.toObject();
                Item item;
                item.id = dropbox::newItemId();
                item.name = itemJson.value(QStringLiteral("name")).toString();
                item.folder = itemJson.value(QStringLiteral("folder")).toBool();
                item.parents = { parentId };
                item.createdMs = item.modifiedMs = nowMs();
                if (!item.folder) {
                    QJsonArray contents = itemJson.value(QStringLiteral("revisions")).toArray();
                    contents.append(itemJson);
                    for (const QJsonValue& revisionValue : contents) {
                        const QJsonObject revisionJson = revisionValue.toObject();
                        const QByteArray bytes = seedContent::bytesOf(revisionJson, seed++).value_or(QByteArray());
                        DropboxContentHasher hasher;
                        hasher.add(bytes.constData(), static_cast<size_t>(bytes.size()));
                        Revision revision;
                        revision.id = dropbox::newRev();
                        revision.blobId = m_state.blobs.put(bytes);
                        revision.size = bytes.size();
                        revision.originalFilename = item.name;
                        revision.modifiedMs = revisionJson.contains(QStringLiteral("serverModified"))
                            ? parseRfc3339(revisionJson.value(QStringLiteral("serverModified")).toString())
                            : item.createdMs;
                        const qint64 clientModified = revisionJson.contains(QStringLiteral("clientModified"))
                            ? parseRfc3339(revisionJson.value(QStringLiteral("clientModified")).toString())
                            : revision.modifiedMs;
                        dropbox::setRevisionFacts(item, revision.id, hasher.hex(), clientModified);
                        item.modifiedMs = revision.modifiedMs;
                        item.revisions.push_back(revision);
                    }
                }
                const Item& stored = dropbox::insertItem(tree, item);
                QJsonObject entry { { QStringLiteral("id"), stored.id }, { QStringLiteral("name"), stored.name },
                    { QStringLiteral("path"), dropbox::displayPath(tree, stored) } };
                if (stored.folder)
                    entry.insert(QStringLiteral("children"),
                        addAll(stored.id, itemJson.value(QStringLiteral("children")).toArray()));
                else
                    entry.insert(QStringLiteral("rev"), stored.revisions.back().id);
                result.append(entry);
            }
            return result;
        };
        return addAll(folder->id, items);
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
