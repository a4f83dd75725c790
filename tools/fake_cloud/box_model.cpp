#include "tools/fake_cloud/box_model.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/ids.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

namespace tarnwick::fakecloud::box {

namespace {

const QString contentCreatedKey = QStringLiteral("contentCreatedMs");
const QString contentModifiedKey = QStringLiteral("contentModifiedMs");
const QString emptySha1 = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");

QString randomDigits(int count)
{
    QString digits;
    for (const QChar hex : randomHex(count)) {
        digits.append(QChar(u'0' + hex.toLatin1() % 10));
        if (digits.size() == count)
            break;
    }
    return digits;
}

qint64 bagTime(const Item& item, const QString& key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = item.propertyBags.value(timesBag).value(key).toLongLong(&ok);
    return ok ? value : fallback;
}

QString currentSha1(const Item& item)
{
    return item.revisions.empty() ? emptySha1 : item.revisions.back().sha1;
}

qint64 currentSize(const Item& item)
{
    return item.revisions.empty() ? 0 : item.revisions.back().size;
}

qint64 folderSize(const TreeStore::Tree& tree, const QString& folderId)
{
    qint64 size = 0;
    for (const auto& [id, item] : tree.items) {
        if (!item.folder && id != folderId && isWithin(tree, id, folderId))
            size += currentSize(item);
    }
    return size;
}

QJsonObject pathCollection(const TreeStore::Tree& tree, const Item& item)
{
    QJsonArray entries;
    QString parentId = item.parents.value(0);
    while (!parentId.isEmpty()) {
        const auto parent = tree.items.find(parentId);
        if (parent == tree.items.end())
            break;
        entries.prepend(itemMini(parent->second));
        parentId = parent->second.parents.value(0);
    }
    return { { QStringLiteral("total_count"), entries.size() }, { QStringLiteral("entries"), entries } };
}

// Box writes null for the root's sequence id and etag.
QJsonValue sequenceValue(const Item& item)
{
    return item.id == rootId ? QJsonValue(QJsonValue::Null) : QJsonValue(etag(item));
}

} // namespace

void ensureRoot(TreeStore::Tree& tree)
{
    if (tree.items.contains(rootId))
        return;
    Item root;
    root.id = rootId;
    root.name = QStringLiteral("All Files");
    root.folder = true;
    root.createdMs = root.modifiedMs = nowMs();
    insertItem(tree, std::move(root));
}

Item* findFolder(TreeStore::Tree& tree, const QString& id)
{
    const auto it = tree.items.find(id);
    return it != tree.items.end() && it->second.folder ? &it->second : nullptr;
}

Item* findFile(TreeStore::Tree& tree, const QString& id)
{
    const auto it = tree.items.find(id);
    return it != tree.items.end() && !it->second.folder ? &it->second : nullptr;
}

std::vector<const Item*> sortedChildren(
    const TreeStore::Tree& tree, const QString& folderId, const QString& sort, bool descending)
{
    std::vector<const Item*> children;
    for (const auto& [id, item] : tree.items) {
        if (item.parents.contains(folderId))
            children.push_back(&item);
    }
    const auto secondKey = [&](const Item* a, const Item* b) -> int {
        if (sort == QLatin1String("id")) {
            const qint64 left = a->id.toLongLong();
            const qint64 right = b->id.toLongLong();
            return left < right ? -1 : left > right ? 1 : 0;
        }
        if (sort == QLatin1String("date")) {
            const qint64 left = bagTime(*a, contentModifiedKey, a->modifiedMs);
            const qint64 right = bagTime(*b, contentModifiedKey, b->modifiedMs);
            return left < right ? -1 : left > right ? 1 : 0;
        }
        if (sort == QLatin1String("size")) {
            const qint64 left = currentSize(*a);
            const qint64 right = currentSize(*b);
            return left < right ? -1 : left > right ? 1 : 0;
        }
        return a->name.compare(b->name, Qt::CaseInsensitive);
    };
    std::sort(children.begin(), children.end(), [&](const Item* a, const Item* b) {
        if (a->folder != b->folder)
            return a->folder;
        int order = secondKey(a, b);
        if (order == 0)
            order = a->id < b->id ? -1 : a->id > b->id ? 1 : 0;
        return descending ? order > 0 : order < 0;
    });
    return children;
}

const Item* childNamed(
    const TreeStore::Tree& tree, const QString& folderId, const QString& name, const QString& exceptId)
{
    for (const auto& [id, item] : tree.items) {
        if (id != exceptId && item.parents.contains(folderId) && item.name.compare(name, Qt::CaseInsensitive) == 0)
            return &item;
    }
    return nullptr;
}

std::optional<Problem> checkName(const QString& name)
{
    if (name.size() > 255)
        return badRequest(QStringLiteral("Item name too long"), QStringLiteral("item_name_too_long"));
    const bool control = std::any_of(
        name.begin(), name.end(), [](QChar character) { return character.unicode() < 0x20 || character == u'\x7f'; });
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/')
        || name.contains(u'\\') || control || name.front().isSpace() || name.back().isSpace())
        return badRequest(QStringLiteral("Item name invalid"), QStringLiteral("item_name_invalid"));
    return std::nullopt;
}

bool isWithin(const TreeStore::Tree& tree, const QString& id, const QString& ancestorId)
{
    QString current = id;
    // A bound on the walk keeps a damaged tree from looping.
    for (size_t steps = 0; !current.isEmpty() && steps <= tree.items.size(); ++steps) {
        if (current == ancestorId)
            return true;
        const auto it = tree.items.find(current);
        if (it == tree.items.end())
            return false;
        current = it->second.parents.value(0);
    }
    return false;
}

QString newItemId(const TreeStore::Tree& tree)
{
    for (;;) {
        const QString id = QStringLiteral("1") + randomDigits(11);
        if (!tree.items.contains(id))
            return id;
    }
}

QString newVersionId()
{
    return QStringLiteral("2") + randomDigits(11);
}

Item& insertItem(TreeStore::Tree& tree, Item item)
{
    item.sequence = tree.nextSequence++;
    const QString id = item.id;
    return tree.items.insert_or_assign(id, std::move(item)).first->second;
}

Item newFolder(const TreeStore::Tree& tree, const QString& name, const QString& parentId, qint64 now)
{
    Item folder;
    folder.id = newItemId(tree);
    folder.name = name;
    folder.folder = true;
    folder.parents = { parentId };
    folder.createdMs = folder.modifiedMs = now;
    return folder;
}

void addVersion(Item& item, Revision version)
{
    item.modifiedMs = version.modifiedMs;
    ++item.version;
    item.revisions.push_back(std::move(version));
}

QString copyTree(TreeStore::Tree& tree, const QString& sourceId, const QString& parentId, const QString& name,
    const std::function<QString(const QString&)>& duplicateBlob, qint64 now)
{
    const Item source = tree.items.at(sourceId);
    Item copy;
    copy.id = newItemId(tree);
    copy.name = name;
    copy.folder = source.folder;
    copy.parents = { parentId };
    copy.createdMs = copy.modifiedMs = now;
    copy.description = source.description;
    copy.propertyBags = source.propertyBags;
    if (!source.revisions.empty()) {
        Revision version = source.revisions.back();
        version.id = newVersionId();
        version.blobId = duplicateBlob(version.blobId);
        version.modifiedMs = now;
        version.originalFilename = name;
        copy.revisions.push_back(std::move(version));
    }
    const QString copyId = insertItem(tree, std::move(copy)).id;
    if (source.folder) {
        // The children are listed before any copy is added, so that copying into the source itself cannot loop.
        for (const Item* child : sortedChildren(tree, sourceId)) {
            if (child->id != copyId)
                copyTree(tree, child->id, copyId, child->name, duplicateBlob, now);
        }
    }
    return copyId;
}

qint64 usedBytes(const TreeStore::Tree& tree)
{
    qint64 used = 0;
    for (const auto& [id, item] : tree.items) {
        for (const Revision& version : item.revisions)
            used += version.size;
    }
    return used;
}

void applyContentTimes(Item& item, const QJsonObject& attributes)
{
    const auto apply = [&](const char* attribute, const QString& key) {
        const qint64 ms = parseRfc3339(attributes.value(QLatin1String(attribute)).toString());
        if (ms >= 0)
            item.propertyBags[timesBag].insert(key, QString::number(ms));
    };
    apply("content_created_at", contentCreatedKey);
    apply("content_modified_at", contentModifiedKey);
}

QString idText(const QJsonValue& value)
{
    return value.isDouble() ? QString::number(value.toInteger()) : value.toString();
}

QString boxTime(qint64 unixMs)
{
    return QDateTime::fromMSecsSinceEpoch(unixMs, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral("+00:00");
}

QString etag(const Item& item)
{
    return QString::number(item.version - 1);
}

QJsonObject userMini(const QString& id, const QString& name, const QString& login)
{
    return { { QStringLiteral("type"), QStringLiteral("user") }, { QStringLiteral("id"), id },
        { QStringLiteral("name"), name }, { QStringLiteral("login"), login } };
}

QJsonObject itemMini(const Item& item)
{
    QJsonObject mini { { QStringLiteral("type"), item.folder ? QStringLiteral("folder") : QStringLiteral("file") },
        { QStringLiteral("id"), item.id }, { QStringLiteral("sequence_id"), sequenceValue(item) },
        { QStringLiteral("etag"), sequenceValue(item) }, { QStringLiteral("name"), item.name } };
    if (!item.folder) {
        mini.insert(QStringLiteral("sha1"), currentSha1(item));
        mini.insert(QStringLiteral("file_version"),
            QJsonObject { { QStringLiteral("type"), QStringLiteral("file_version") },
                { QStringLiteral("id"), item.revisions.empty() ? QString() : item.revisions.back().id },
                { QStringLiteral("sha1"), currentSha1(item) } });
    }
    return mini;
}

QJsonObject itemResource(const TreeStore::Tree& tree, const Item& item, const QJsonObject& owner)
{
    QJsonObject resource = itemMini(item);
    const qint64 contentCreated = bagTime(item, contentCreatedKey, item.createdMs);
    const qint64 contentModified = bagTime(item, contentModifiedKey, item.modifiedMs);
    resource.insert(QStringLiteral("description"), item.description);
    resource.insert(QStringLiteral("size"), item.folder ? folderSize(tree, item.id) : currentSize(item));
    resource.insert(QStringLiteral("path_collection"), pathCollection(tree, item));
    resource.insert(QStringLiteral("created_at"), boxTime(item.createdMs));
    resource.insert(QStringLiteral("modified_at"), boxTime(item.modifiedMs));
    resource.insert(QStringLiteral("trashed_at"), QJsonValue::Null);
    resource.insert(QStringLiteral("purged_at"), QJsonValue::Null);
    resource.insert(QStringLiteral("content_created_at"), boxTime(contentCreated));
    resource.insert(QStringLiteral("content_modified_at"), boxTime(contentModified));
    resource.insert(QStringLiteral("created_by"), owner);
    resource.insert(QStringLiteral("modified_by"), owner);
    resource.insert(QStringLiteral("owned_by"), owner);
    resource.insert(QStringLiteral("shared_link"), QJsonValue::Null);
    const auto parent = tree.items.find(item.parents.value(0));
    resource.insert(
        QStringLiteral("parent"), parent == tree.items.end() ? QJsonValue(QJsonValue::Null) : itemMini(parent->second));
    resource.insert(QStringLiteral("item_status"), QStringLiteral("active"));
    if (item.folder)
        resource.insert(QStringLiteral("folder_upload_email"), QJsonValue::Null);
    return resource;
}

QJsonObject versionResource(const Item& item, const Revision& version, const QJsonObject& owner)
{
    return { { QStringLiteral("type"), QStringLiteral("file_version") }, { QStringLiteral("id"), version.id },
        { QStringLiteral("sha1"), version.sha1 },
        { QStringLiteral("name"), version.originalFilename.isEmpty() ? item.name : version.originalFilename },
        { QStringLiteral("size"), version.size }, { QStringLiteral("created_at"), boxTime(version.modifiedMs) },
        { QStringLiteral("modified_at"), boxTime(version.modifiedMs) }, { QStringLiteral("modified_by"), owner },
        { QStringLiteral("trashed_at"), QJsonValue::Null }, { QStringLiteral("trashed_by"), QJsonValue::Null },
        { QStringLiteral("restored_at"), QJsonValue::Null }, { QStringLiteral("restored_by"), QJsonValue::Null },
        { QStringLiteral("purged_at"), QJsonValue::Null },
        { QStringLiteral("uploader_display_name"), owner.value(QStringLiteral("name")) } };
}

QJsonObject selectFields(const QJsonObject& resource, const QString& fields)
{
    if (fields.isEmpty())
        return resource;
    QStringList keys { QStringLiteral("type"), QStringLiteral("id"), QStringLiteral("sequence_id"),
        QStringLiteral("etag"), QStringLiteral("name") };
    if (resource.value(QStringLiteral("type")) == QLatin1String("file"))
        keys << QStringLiteral("sha1") << QStringLiteral("file_version");
    QJsonObject selected;
    for (const QString& key : keys) {
        if (resource.contains(key))
            selected.insert(key, resource.value(key));
    }
    for (const QString& field : fields.split(u',', Qt::SkipEmptyParts)) {
        const QString name = field.trimmed();
        if (resource.contains(name))
            selected.insert(name, resource.value(name));
    }
    return selected;
}

} // namespace tarnwick::fakecloud::box
