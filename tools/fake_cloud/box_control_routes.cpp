#include "tools/fake_cloud/box_control_routes.h"

#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/content_digest.h"
#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/json_body.h"
#include "tools/fake_cloud/seed_content.h"

#include <QJsonArray>

#include <functional>

namespace tarnwick::fakecloud {

namespace {

constexpr ControlField seedFields[] = { { "parent", FieldType::String }, { "items", FieldType::ObjectArray, true } };
constexpr ControlField itemFields[] = { { "name", FieldType::String, true }, { "folder", FieldType::Boolean },
    { "content", FieldType::String }, { "contentBase64", FieldType::String }, { "size", FieldType::Integer },
    { "createdTime", FieldType::String }, { "modifiedTime", FieldType::String },
    { "revisions", FieldType::ObjectArray }, { "children", FieldType::ObjectArray } };
constexpr ControlField revisionFields[] = { { "content", FieldType::String }, { "contentBase64", FieldType::String },
    { "size", FieldType::Integer }, { "modifiedTime", FieldType::String } };

const seedContent::ItemRules& seedRules()
{
    static const seedContent::ItemRules rules { itemFields, revisionFields,
        { QStringLiteral("createdTime"), QStringLiteral("modifiedTime") }, {},
        [](const QJsonObject& item) { return item.value(QStringLiteral("folder")).toBool(); },
        [](const QJsonObject& item, const QString& where) {
            const std::optional<box::Problem> invalid = box::checkName(item.value(QStringLiteral("name")).toString());
            return invalid ? QStringLiteral("\"%1name\" is not a name Box takes: %2").arg(where, invalid->message)
                           : QString();
        },
        true };
    return rules;
}

QJsonObject describe(const TreeStore::Tree& tree, const Item& item)
{
    QJsonObject json { { QStringLiteral("id"), item.id }, { QStringLiteral("name"), item.name },
        { QStringLiteral("folder"), item.folder }, { QStringLiteral("etag"), box::etag(item) } };
    if (item.folder) {
        QJsonArray children;
        for (const Item* child : box::sortedChildren(tree, item.id))
            children.append(describe(tree, *child));
        json.insert(QStringLiteral("children"), children);
        return json;
    }
    QJsonArray versions;
    for (const Revision& version : item.revisions)
        versions.append(QJsonObject { { QStringLiteral("id"), version.id }, { QStringLiteral("size"), version.size },
            { QStringLiteral("sha1"), version.sha1 } });
    if (!item.revisions.empty()) {
        json.insert(QStringLiteral("size"), item.revisions.back().size);
        json.insert(QStringLiteral("sha1"), item.revisions.back().sha1);
    }
    json.insert(QStringLiteral("versions"), versions);
    return json;
}

// Why the parent folder cannot take the items: one of their names is held there already; empty when it can.
QString takenName(const TreeStore::Tree& tree, const QString& parentId, const QJsonArray& items)
{
    for (const QJsonValue& value : items) {
        const QString name = value.toObject().value(QStringLiteral("name")).toString();
        if (box::childNamed(tree, parentId, name))
            return QStringLiteral("The parent folder already holds an item named \"%1\"").arg(name);
    }
    return {};
}

Item seededItemFields(const TreeStore::Tree& tree, const QString& parentId, const QJsonObject& itemJson)
{
    Item item;
    item.id = box::newItemId(tree);
    item.name = itemJson.value(QStringLiteral("name")).toString();
    item.folder = itemJson.value(QStringLiteral("folder")).toBool();
    item.parents = { parentId };
    item.createdMs = item.modifiedMs = nowMs();
    if (itemJson.contains(QStringLiteral("createdTime")))
        item.createdMs = parseRfc3339(itemJson.value(QStringLiteral("createdTime")).toString());
    box::applyContentTimes(item,
        { { QStringLiteral("content_created_at"), itemJson.value(QStringLiteral("createdTime")) },
            { QStringLiteral("content_modified_at"), itemJson.value(QStringLiteral("modifiedTime")) } });
    return item;
}

seedContent::StoredItem seedItem(
    seedContent::Destination& destination, const QString& parentId, const QJsonObject& itemJson)
{
    Item item = seededItemFields(destination.tree, parentId, itemJson);
    QJsonArray versionIds;
    if (!item.folder) {
        // Each version counts once: the first one makes the etag "0".
        item.version = 0;
        seedContent::forEachVersion(
            itemJson, destination.seed, [&](const QJsonObject& versionJson, const QByteArray& bytes) {
                ContentDigest digest(ContentDigest::Algorithm::Sha1);
                digest.add(bytes.constData(), static_cast<size_t>(bytes.size()));
                Revision version = seedContent::storeRevision(destination, bytes, box::newVersionId(), item.name);
                version.sha1 = digest.hex();
                version.modifiedMs = seedContent::timeOr(versionJson, QStringLiteral("modifiedTime"), item.createdMs);
                versionIds.append(version.id);
                box::addVersion(item, std::move(version));
            });
    }
    const Item& stored = box::insertItem(destination.tree, std::move(item));
    seedContent::StoredItem result { { { QStringLiteral("id"), stored.id }, { QStringLiteral("name"), stored.name } },
        std::nullopt };
    if (stored.folder)
        result.folderId = stored.id;
    else
        result.entry.insert(QStringLiteral("versions"), versionIds);
    return result;
}

} // namespace

void BoxControlRoutes::registerOn(Router& router)
{
    const std::string prefix = "/_control/box/accounts/([^/]+)";
    router.add("control", "POST", prefix + "/items", "control.box.seed", [this](Exchange& e) { seed(e); });
    router.add("control", "GET", prefix + "/tree", "control.box.tree", [this](Exchange& e) { tree(e); });
    router.add("control", "GET", prefix + "/files/([^/]+)", "control.box.file", [this](Exchange& e) { file(e); });
    router.add("control", "GET", prefix + "/files/([^/]+)/content", "control.box.content",
        [this](Exchange& e) { content(e); });
}

void BoxControlRoutes::seed(Exchange& exchange)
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
    const QString parentId = request->body.value(QStringLiteral("parent")).toString(box::rootId);

    int failure = 0;
    QString failureMessage;
    const QJsonArray created = box::withTree(m_state.trees, request->accountId, [&](TreeStore::Tree& tree) {
        if (!box::findFolder(tree, parentId)) {
            failure = 404;
            failureMessage = QStringLiteral("No such parent folder");
            return QJsonArray();
        }
        failureMessage = takenName(tree, parentId, items);
        if (!failureMessage.isEmpty()) {
            failure = 409;
            return QJsonArray();
        }
        seedContent::Destination destination { tree, m_state.blobs, tree.nextSequence };
        return seedContent::storeAll(parentId, items, [&](const QString& folderId, const QJsonObject& itemJson) {
            return seedItem(destination, folderId, itemJson);
        });
    });
    if (failure != 0) {
        respondControlError(exchange, failure, failureMessage);
        return;
    }
    m_state.persistence.markDirty();
    exchange.respondJson(200, { { QStringLiteral("items"), created } });
}

void BoxControlRoutes::tree(Exchange& exchange)
{
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(QString::fromStdString(exchange.pathPart(1)));
    if (!account) {
        respondControlError(exchange, 404, QStringLiteral("No such account"));
        return;
    }
    const QString folderId
        = exchange.hasParam("folder") ? QString::fromStdString(exchange.param("folder")) : box::rootId;
    const std::optional<QJsonObject> described
        = box::withTree(m_state.trees, account->id, [&](TreeStore::Tree& tree) -> std::optional<QJsonObject> {
              const Item* folder = box::findFolder(tree, folderId);
              return folder ? std::optional(describe(tree, *folder)) : std::nullopt;
          });
    if (!described) {
        respondControlError(exchange, 404, QStringLiteral("No such folder"));
        return;
    }
    exchange.respondJson(200, *described);
}

void BoxControlRoutes::file(Exchange& exchange)
{
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(QString::fromStdString(exchange.pathPart(1)));
    const QString fileId = QString::fromStdString(exchange.pathPart(2));
    const std::optional<QJsonObject> resource = !account
        ? std::nullopt
        : box::withTree(m_state.trees, account->id, [&](TreeStore::Tree& tree) -> std::optional<QJsonObject> {
              const Item* item = box::findFile(tree, fileId);
              if (!item)
                  return std::nullopt;
              const QJsonObject owner = box::userMini(account->id, account->name, account->email);
              QJsonObject json = box::itemResource(tree, *item, owner);
              QJsonArray versions;
              for (const Revision& version : item->revisions)
                  versions.append(box::versionResource(*item, version, owner));
              json.insert(QStringLiteral("versions"), versions);
              return json;
          });
    if (!resource) {
        respondControlError(exchange, 404, QStringLiteral("No such account or file"));
        return;
    }
    exchange.respondJson(200, *resource);
}

void BoxControlRoutes::content(Exchange& exchange)
{
    const std::optional<AccountStore::Account> account
        = m_state.accounts.account(QString::fromStdString(exchange.pathPart(1)));
    const QString fileId = QString::fromStdString(exchange.pathPart(2));
    const QString versionId = QString::fromStdString(exchange.param("version"));
    const QString blob = !account ? QString() : box::withTree(m_state.trees, account->id, [&](TreeStore::Tree& tree) {
        const Item* item = box::findFile(tree, fileId);
        if (!item || item->revisions.empty())
            return QString();
        for (const Revision& version : item->revisions) {
            if (version.id == versionId)
                return version.blobId;
        }
        return versionId.isEmpty() ? item->revisions.back().blobId : QString();
    });
    if (blob.isEmpty()) {
        respondControlError(exchange, 404, QStringLiteral("No such account, file or version"));
        return;
    }
    exchange.respond(200, m_state.blobs.readAll(blob).toStdString(), "application/octet-stream");
}

} // namespace tarnwick::fakecloud
