#include "tools/fake_cloud/drive_control_routes.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/content_digest.h"
#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/drive_model.h"
#include "tools/fake_cloud/json_body.h"
#include "tools/fake_cloud/seed_content.h"

#include <QJsonDocument>

namespace tarnwick::fakecloud {

namespace {

// Everything is visible to the control API.
const DriveCaller everything { {}, {}, {}, true, true, true };

constexpr ControlField seedFields[] = { { "parent", FieldType::String }, { "items", FieldType::ObjectArray, true } };
constexpr ControlField itemFields[] = { { "name", FieldType::String }, { "folder", FieldType::Boolean },
    { "mimeType", FieldType::String }, { "content", FieldType::String }, { "contentBase64", FieldType::String },
    { "size", FieldType::Integer }, { "appProperties", FieldType::StringMap }, { "properties", FieldType::StringMap },
    { "createdTime", FieldType::String }, { "modifiedTime", FieldType::String }, { "trashed", FieldType::Boolean },
    { "revisions", FieldType::ObjectArray }, { "children", FieldType::ObjectArray } };
constexpr ControlField revisionFields[] = { { "content", FieldType::String }, { "contentBase64", FieldType::String },
    { "size", FieldType::Integer }, { "modifiedTime", FieldType::String } };

bool describesFolder(const QJsonObject& itemJson)
{
    return itemJson.value(QStringLiteral("folder")).toBool()
        || itemJson.value(QStringLiteral("mimeType")).toString() == drive::folderMimeType;
}

const seedContent::ItemRules& seedRules()
{
    static const seedContent::ItemRules rules { itemFields, revisionFields,
        { QStringLiteral("createdTime"), QStringLiteral("modifiedTime") }, {}, describesFolder, {}, false };
    return rules;
}

QJsonObject describe(const TreeStore::Tree& tree, const Item& item)
{
    QJsonObject json { { QStringLiteral("id"), item.id }, { QStringLiteral("name"), item.name },
        { QStringLiteral("mimeType"), item.mimeType }, { QStringLiteral("folder"), item.folder },
        { QStringLiteral("trashed"), item.trashed } };
    const auto bag = item.propertyBags.find(drive::appPropertiesBag);
    if (bag != item.propertyBags.end() && !bag->isEmpty()) {
        QJsonObject values;
        for (auto it = bag->begin(); it != bag->end(); ++it)
            values.insert(it.key(), it.value());
        json.insert(QStringLiteral("appProperties"), values);
    }
    if (!item.revisions.empty()) {
        json.insert(QStringLiteral("size"), item.revisions.back().size);
        json.insert(QStringLiteral("md5Checksum"), item.revisions.back().md5);
        QJsonArray revisions;
        for (const Revision& revision : item.revisions)
            revisions.append(QJsonObject { { QStringLiteral("id"), revision.id },
                { QStringLiteral("size"), revision.size }, { QStringLiteral("md5Checksum"), revision.md5 } });
        json.insert(QStringLiteral("revisions"), revisions);
    }
    if (item.folder) {
        std::vector<const Item*> children;
        for (const auto& [id, child] : tree.items) {
            if (child.parents.contains(item.id))
                children.push_back(&child);
        }
        std::sort(
            children.begin(), children.end(), [](const Item* a, const Item* b) { return a->sequence < b->sequence; });
        QJsonArray described;
        for (const Item* child : children)
            described.append(describe(tree, *child));
        json.insert(QStringLiteral("children"), described);
    }
    return json;
}

Item seededItemFields(const TreeStore::Tree& tree, const QString& parentId, const QJsonObject& itemJson)
{
    Item item;
    item.id = drive::newFileId();
    item.name = itemJson.value(QStringLiteral("name")).toString(QStringLiteral("Untitled"));
    item.folder = describesFolder(itemJson);
    item.mimeType = item.folder
        ? drive::folderMimeType
        : itemJson.value(QStringLiteral("mimeType")).toString(QStringLiteral("application/octet-stream"));
    item.parents = { parentId };
    item.space = tree.items.find(parentId)->second.space;
    item.trashed = itemJson.value(QStringLiteral("trashed")).toBool();
    item.createdMs = item.modifiedMs = nowMs();
    if (itemJson.contains(QStringLiteral("createdTime")))
        item.createdMs = parseRfc3339(itemJson.value(QStringLiteral("createdTime")).toString());
    for (const QString& bag : { drive::appPropertiesBag, drive::propertiesBag }) {
        const QJsonObject values = itemJson.value(bag).toObject();
        for (auto it = values.begin(); it != values.end(); ++it)
            item.propertyBags[bag].insert(it.key(), it.value().toString());
    }
    return item;
}

seedContent::StoredItem seedItem(
    seedContent::Destination& destination, const QString& parentId, const QJsonObject& itemJson)
{
    Item item = seededItemFields(destination.tree, parentId, itemJson);
    if (!item.folder) {
        seedContent::forEachVersion(
            itemJson, destination.seed, [&](const QJsonObject& revisionJson, const QByteArray& bytes) {
                ContentDigest digest;
                digest.add(bytes.constData(), static_cast<size_t>(bytes.size()));
                Revision revision = seedContent::storeRevision(destination, bytes, drive::newRevisionId(), item.name);
                revision.md5 = digest.hex();
                revision.mimeType = item.mimeType;
                revision.modifiedMs = seedContent::timeOr(revisionJson, QStringLiteral("modifiedTime"), item.createdMs);
                drive::addRevision(item, revision);
            });
    }
    if (itemJson.contains(QStringLiteral("modifiedTime")))
        item.modifiedMs = parseRfc3339(itemJson.value(QStringLiteral("modifiedTime")).toString());
    const Item& stored = drive::insertItem(destination.tree, item);
    return { { { QStringLiteral("id"), stored.id }, { QStringLiteral("name"), stored.name } },
        stored.folder ? std::optional(stored.id) : std::nullopt };
}

} // namespace

void DriveControlRoutes::registerOn(Router& router)
{
    const std::string prefix = "/_control/drive/accounts/([^/]+)";
    router.add("control", "POST", prefix + "/items", "control.drive.seed", [this](Exchange& e) { seed(e); });
    router.add("control", "GET", prefix + "/tree", "control.drive.tree", [this](Exchange& e) { tree(e); });
    router.add("control", "GET", prefix + "/files/([^/]+)", "control.drive.file", [this](Exchange& e) { file(e); });
    router.add("control", "GET", prefix + "/files/([^/]+)/content", "control.drive.content",
        [this](Exchange& e) { content(e); });
}

void DriveControlRoutes::seed(Exchange& exchange)
{
    const std::optional<seedContent::Request> request
        = seedContent::readRequest(exchange, m_state.accounts, seedFields);
    if (!request)
        return;
    const QJsonArray items = request->body.value(QStringLiteral("items")).toArray();
    const QString problem = seedContent::checkItems(items, QStringLiteral("items"), seedRules());
    if (!problem.isEmpty()) {
        respondControlError(exchange, 400, problem);
        return;
    }

    bool parentFound = true;
    const QJsonArray created = m_state.trees.withTree(drive::provider, request->accountId, [&](TreeStore::Tree& tree) {
        drive::ensureRoots(tree);
        const QString parentId
            = drive::resolveAlias(tree, request->body.value(QStringLiteral("parent")).toString(QStringLiteral("root")));
        const auto parent = tree.items.find(parentId);
        if (parent == tree.items.end() || !parent->second.folder) {
            parentFound = false;
            return QJsonArray();
        }
        seedContent::Destination destination { tree, m_state.blobs, tree.nextSequence };
        return seedContent::storeAll(parentId, items, [&](const QString& folderId, const QJsonObject& itemJson) {
            return seedItem(destination, folderId, itemJson);
        });
    });
    if (!parentFound) {
        respondControlError(exchange, 404, QStringLiteral("No such parent folder"));
        return;
    }
    m_state.persistence.markDirty();
    exchange.respondJson(200, { { QStringLiteral("items"), created } });
}

void DriveControlRoutes::tree(Exchange& exchange)
{
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(QString::fromStdString(exchange.pathPart(1)));
    if (!account) {
        respondControlError(exchange, 404, QStringLiteral("No such account"));
        return;
    }
    const std::string spaceName = exchange.hasParam("space") ? exchange.param("space") : std::string("drive");
    if (spaceName != "drive" && spaceName != "appDataFolder") {
        respondControlError(exchange, 400, QStringLiteral("\"space\" must be drive or appDataFolder"));
        return;
    }
    const QString space = spaceName == "appDataFolder" ? QStringLiteral("appDataFolder") : QStringLiteral("root");
    const QJsonObject described = m_state.trees.withTree(drive::provider, account->id, [&](TreeStore::Tree& tree) {
        drive::ensureRoots(tree);
        return describe(tree, tree.items.at(drive::resolveAlias(tree, space)));
    });
    exchange.respondJson(200, described);
}

void DriveControlRoutes::file(Exchange& exchange)
{
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(QString::fromStdString(exchange.pathPart(1)));
    const QString fileId = QString::fromStdString(exchange.pathPart(2));
    const std::optional<QJsonObject> resource = account ? m_state.trees.withTree(drive::provider, account->id,
                                                    [&](TreeStore::Tree& tree) {
                                                        drive::ensureRoots(tree);
                                                        const Item* item = drive::find(tree, fileId, everything);
                                                        if (!item)
                                                            return std::optional<QJsonObject>();
                                                        QJsonObject json = drive::fileResource(tree, *item);
                                                        QJsonArray revisions;
                                                        for (const Revision& revision : item->revisions)
                                                            revisions.append(drive::revisionResource(*item, revision));
                                                        json.insert(QStringLiteral("revisions"), revisions);
                                                        return std::optional(json);
                                                    })
                                                        : std::nullopt;
    if (!resource)
        respondControlError(exchange, 404, QStringLiteral("No such account or file"));
    else
        exchange.respondJson(200, *resource);
}

void DriveControlRoutes::content(Exchange& exchange)
{
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(QString::fromStdString(exchange.pathPart(1)));
    const QString fileId = QString::fromStdString(exchange.pathPart(2));
    const QString revisionId = QString::fromStdString(exchange.param("revisionId"));
    const QString blob = account ? m_state.trees.withTree(drive::provider, account->id,
                             [&](TreeStore::Tree& tree) {
                                 drive::ensureRoots(tree);
                                 const Item* item = drive::find(tree, fileId, everything);
                                 if (!item || item->revisions.empty())
                                     return QString();
                                 for (const Revision& revision : item->revisions) {
                                     if (revision.id == revisionId)
                                         return revision.blobId;
                                 }
                                 return revisionId.isEmpty() ? item->revisions.back().blobId : QString();
                             })
                                 : QString();
    if (blob.isEmpty()) {
        respondControlError(exchange, 404, QStringLiteral("No such account, file or revision"));
        return;
    }
    exchange.respond(200, m_state.blobs.readAll(blob).toStdString(), "application/octet-stream");
}

} // namespace tarnwick::fakecloud
