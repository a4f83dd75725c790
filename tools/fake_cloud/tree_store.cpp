#include "tools/fake_cloud/tree_store.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

namespace {

QJsonObject revisionToJson(const Revision& revision)
{
    return { { QStringLiteral("id"), revision.id }, { QStringLiteral("blobId"), revision.blobId },
        { QStringLiteral("size"), revision.size }, { QStringLiteral("md5"), revision.md5 },
        { QStringLiteral("sha1"), revision.sha1 }, { QStringLiteral("mimeType"), revision.mimeType },
        { QStringLiteral("modifiedMs"), revision.modifiedMs },
        { QStringLiteral("originalFilename"), revision.originalFilename },
        { QStringLiteral("keepForever"), revision.keepForever } };
}

Revision revisionFromJson(const QJsonObject& json)
{
    Revision revision;
    revision.id = json.value(QStringLiteral("id")).toString();
    revision.blobId = json.value(QStringLiteral("blobId")).toString();
    revision.size = json.value(QStringLiteral("size")).toInteger();
    revision.md5 = json.value(QStringLiteral("md5")).toString();
    revision.sha1 = json.value(QStringLiteral("sha1")).toString();
    revision.mimeType = json.value(QStringLiteral("mimeType")).toString();
    revision.modifiedMs = json.value(QStringLiteral("modifiedMs")).toInteger();
    revision.originalFilename = json.value(QStringLiteral("originalFilename")).toString();
    revision.keepForever = json.value(QStringLiteral("keepForever")).toBool();
    return revision;
}

} // namespace

QJsonObject TreeStore::itemToJson(const Item& item)
{
    QJsonObject bags;
    for (auto bag = item.propertyBags.begin(); bag != item.propertyBags.end(); ++bag) {
        QJsonObject values;
        for (auto value = bag->begin(); value != bag->end(); ++value)
            values.insert(value.key(), value.value());
        bags.insert(bag.key(), values);
    }
    QJsonArray revisions;
    for (const Revision& revision : item.revisions)
        revisions.append(revisionToJson(revision));
    return { { QStringLiteral("id"), item.id }, { QStringLiteral("name"), item.name },
        { QStringLiteral("mimeType"), item.mimeType }, { QStringLiteral("folder"), item.folder },
        { QStringLiteral("parents"), QJsonArray::fromStringList(item.parents) },
        { QStringLiteral("space"), item.space }, { QStringLiteral("trashed"), item.trashed },
        { QStringLiteral("createdMs"), item.createdMs }, { QStringLiteral("modifiedMs"), item.modifiedMs },
        { QStringLiteral("sequence"), item.sequence }, { QStringLiteral("version"), item.version },
        { QStringLiteral("description"), item.description }, { QStringLiteral("propertyBags"), bags },
        { QStringLiteral("revisions"), revisions } };
}

Item TreeStore::itemFromJson(const QJsonObject& json)
{
    Item item;
    item.id = json.value(QStringLiteral("id")).toString();
    item.name = json.value(QStringLiteral("name")).toString();
    item.mimeType = json.value(QStringLiteral("mimeType")).toString();
    item.folder = json.value(QStringLiteral("folder")).toBool();
    for (const QJsonValue& parent : json.value(QStringLiteral("parents")).toArray())
        item.parents.append(parent.toString());
    item.space = json.value(QStringLiteral("space")).toString();
    item.trashed = json.value(QStringLiteral("trashed")).toBool();
    item.createdMs = json.value(QStringLiteral("createdMs")).toInteger();
    item.modifiedMs = json.value(QStringLiteral("modifiedMs")).toInteger();
    item.sequence = json.value(QStringLiteral("sequence")).toInteger();
    item.version = json.value(QStringLiteral("version")).toInteger(1);
    item.description = json.value(QStringLiteral("description")).toString();
    const QJsonObject bags = json.value(QStringLiteral("propertyBags")).toObject();
    for (auto bag = bags.begin(); bag != bags.end(); ++bag) {
        const QJsonObject values = bag.value().toObject();
        QMap<QString, QString>& target = item.propertyBags[bag.key()];
        for (auto value = values.begin(); value != values.end(); ++value)
            target.insert(value.key(), value.value().toString());
    }
    for (const QJsonValue& revision : json.value(QStringLiteral("revisions")).toArray())
        item.revisions.push_back(revisionFromJson(revision.toObject()));
    return item;
}

QJsonObject TreeStore::save() const
{
    // A copy shares the items' texts and is quick to take; turning a large tree into JSON is not, and requests must
    // not wait for it.
    std::map<QString, Tree> copy;
    {
        const std::lock_guard lock(m_mutex);
        copy = m_trees;
    }
    QJsonObject trees;
    for (const auto& [key, tree] : copy) {
        QJsonArray items;
        for (const auto& [id, item] : tree.items)
            items.append(itemToJson(item));
        QJsonObject aliases;
        for (const auto& [alias, id] : tree.aliases)
            aliases.insert(alias, id);
        trees.insert(key,
            QJsonObject { { QStringLiteral("items"), items }, { QStringLiteral("aliases"), aliases },
                { QStringLiteral("nextSequence"), tree.nextSequence } });
    }
    return trees;
}

void TreeStore::load(const QJsonObject& json)
{
    const std::lock_guard lock(m_mutex);
    m_trees.clear();
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QJsonObject object = it.value().toObject();
        Tree& tree = m_trees[it.key()];
        for (const QJsonValue& value : object.value(QStringLiteral("items")).toArray()) {
            Item item = itemFromJson(value.toObject());
            tree.items.emplace(item.id, std::move(item));
        }
        const QJsonObject aliases = object.value(QStringLiteral("aliases")).toObject();
        for (auto alias = aliases.begin(); alias != aliases.end(); ++alias)
            tree.aliases[alias.key()] = alias.value().toString();
        tree.nextSequence = object.value(QStringLiteral("nextSequence")).toInteger(1);
    }
}

void TreeStore::clear()
{
    const std::lock_guard lock(m_mutex);
    m_trees.clear();
}

QStringList removeItemTree(TreeStore::Tree& tree, const QString& id)
{
    QStringList blobs;
    QStringList pending { id };
    while (!pending.isEmpty()) {
        const QString current = pending.takeLast();
        const auto it = tree.items.find(current);
        if (it == tree.items.end())
            continue;
        for (const Revision& revision : it->second.revisions)
            blobs.append(revision.blobId);
        tree.items.erase(it);
        for (const auto& [childId, child] : tree.items) {
            if (child.parents.contains(current))
                pending.append(childId);
        }
    }
    return blobs;
}

} // namespace tarnwick::fakecloud
