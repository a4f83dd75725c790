#include "tools/fake_cloud/dropbox_model.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/ids.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace tarnwick::fakecloud::dropbox {

namespace {

const QString rootAlias = QStringLiteral("root");
const QString contentHashBag = QStringLiteral("dropbox.contentHash");
const QString clientModifiedBag = QStringLiteral("dropbox.clientModified");

bool sameName(const QString& a, const QString& b)
{
    return a.toLower() == b.toLower();
}

Item* byId(TreeStore::Tree& tree, const QString& id)
{
    const auto it = tree.items.find(id);
    return it == tree.items.end() ? nullptr : &it->second;
}

} // namespace

QString ensureRoot(TreeStore::Tree& tree)
{
    const auto alias = tree.aliases.find(rootAlias);
    if (alias != tree.aliases.end())
        return alias->second;
    Item root;
    root.id = newItemId();
    root.folder = true;
    root.createdMs = root.modifiedMs = nowMs();
    tree.aliases[rootAlias] = root.id;
    insertItem(tree, root);
    return root.id;
}

bool isRoot(const TreeStore::Tree& tree, const Item& item)
{
    const auto alias = tree.aliases.find(rootAlias);
    return alias != tree.aliases.end() && alias->second == item.id;
}

QString newItemId()
{
    return QStringLiteral("id:") + randomId(22);
}

QString newRev()
{
    return randomHex(8);
}

Item& insertItem(TreeStore::Tree& tree, Item item)
{
    item.sequence = tree.nextSequence++;
    const QString id = item.id;
    return tree.items.insert_or_assign(id, std::move(item)).first->second;
}

Item* child(TreeStore::Tree& tree, const QString& folderId, const QString& name)
{
    for (auto& [id, item] : tree.items) {
        if (item.parents.contains(folderId) && sameName(item.name, name))
            return &item;
    }
    return nullptr;
}

std::vector<const Item*> children(const TreeStore::Tree& tree, const QString& folderId, bool recursive)
{
    std::vector<const Item*> found;
    QStringList folders { folderId };
    while (!folders.isEmpty()) {
        const QString current = folders.takeLast();
        for (const auto& [id, item] : tree.items) {
            if (!item.parents.contains(current))
                continue;
            found.push_back(&item);
            if (recursive && item.folder)
                folders.append(item.id);
        }
    }
    std::sort(found.begin(), found.end(), [](const Item* a, const Item* b) { return a->sequence < b->sequence; });
    return found;
}

Item* resolve(TreeStore::Tree& tree, const DropboxPath& path, const Revision** revision)
{
    Item* item = nullptr;
    switch (path.kind) {
    case DropboxPath::Kind::Root:
        return byId(tree, ensureRoot(tree));
    case DropboxPath::Kind::Path:
        item = byId(tree, ensureRoot(tree));
        break;
    case DropboxPath::Kind::Id:
        item = byId(tree, path.id);
        break;
    case DropboxPath::Kind::Rev:
        for (auto& [id, candidate] : tree.items) {
            for (const Revision& stored : candidate.revisions) {
                if (stored.id == path.id) {
                    if (revision)
                        *revision = &stored;
                    return &candidate;
                }
            }
        }
        return nullptr;
    case DropboxPath::Kind::Namespace:
        return nullptr;
    }
    for (const QString& name : path.names) {
        if (!item || !item->folder)
            return nullptr;
        item = child(tree, item->id, name);
    }
    return item;
}

Placement place(TreeStore::Tree& tree, const DropboxPath& path)
{
    Placement placement;
    DropboxPath base = path;
    base.names.clear();
    if (path.names.isEmpty() || (base.kind != DropboxPath::Kind::Path && base.kind != DropboxPath::Kind::Id)) {
        placement.writeError = { QStringLiteral("malformed_path") };
        return placement;
    }
    placement.parent = resolve(tree, base.kind == DropboxPath::Kind::Id ? base : DropboxPath {});
    if (!placement.parent || !placement.parent->folder) {
        placement.writeError = { QStringLiteral("malformed_path") };
        return placement;
    }
    placement.name = path.leaf();
    for (const QString& name : path.names.mid(0, path.names.size() - 1)) {
        Item* next = placement.missing.isEmpty() ? child(tree, placement.parent->id, name) : nullptr;
        if (!next) {
            placement.missing.append(name);
        } else if (!next->folder) {
            placement.writeError = { QStringLiteral("conflict"), QStringLiteral("file_ancestor") };
            return placement;
        } else {
            placement.parent = next;
        }
    }
    for (const QString& name : placement.missing + QStringList { placement.name }) {
        if (isDisallowedDropboxName(name)) {
            placement.writeError = { QStringLiteral("disallowed_name") };
            return placement;
        }
    }
    if (placement.missing.isEmpty())
        placement.existing = child(tree, placement.parent->id, placement.name);
    return placement;
}

Item& createMissingFolders(TreeStore::Tree& tree, const Placement& placement)
{
    Item* parent = placement.parent;
    const qint64 now = nowMs();
    for (const QString& name : placement.missing) {
        Item folder;
        folder.id = newItemId();
        folder.name = name;
        folder.folder = true;
        folder.parents = { parent->id };
        folder.createdMs = folder.modifiedMs = now;
        parent = &insertItem(tree, folder);
    }
    return *parent;
}

QString freeName(TreeStore::Tree& tree, const QString& folderId, const QString& name)
{
    if (!child(tree, folderId, name))
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int number = 1;; ++number) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(extension);
        if (!child(tree, folderId, candidate))
            return candidate;
    }
}

QString displayPath(const TreeStore::Tree& tree, const Item& item)
{
    QStringList names;
    const Item* current = &item;
    for (int depth = 0; current && !isRoot(tree, *current) && depth < 10000; ++depth) {
        names.prepend(current->name);
        const auto parent = current->parents.isEmpty() ? tree.items.end() : tree.items.find(current->parents.first());
        current = parent == tree.items.end() ? nullptr : &parent->second;
    }
    return names.isEmpty() ? QString() : u'/' + names.join(u'/');
}

void setRevisionFacts(Item& item, const QString& rev, const QString& contentHash, qint64 clientModifiedMs)
{
    item.propertyBags[contentHashBag].insert(rev, contentHash);
    item.propertyBags[clientModifiedBag].insert(rev, QString::number(clientModifiedMs));
}

QString contentHashOf(const Item& item, const QString& rev)
{
    return item.propertyBags.value(contentHashBag).value(rev);
}

qint64 clientModifiedOf(const Item& item, const Revision& revision)
{
    bool ok = false;
    const qint64 value = item.propertyBags.value(clientModifiedBag).value(revision.id).toLongLong(&ok);
    return ok ? value : revision.modifiedMs;
}

QJsonObject metadata(const TreeStore::Tree& tree, const Item& item, const Revision* revision)
{
    const QString path = displayPath(tree, item);
    QJsonObject json { { QStringLiteral("name"), item.name }, { QStringLiteral("path_lower"), path.toLower() },
        { QStringLiteral("path_display"), path }, { QStringLiteral("id"), item.id } };
    if (item.folder) {
        json.insert(QStringLiteral(".tag"), QStringLiteral("folder"));
        return json;
    }
    if (!revision && !item.revisions.empty())
        revision = &item.revisions.back();
    json.insert(QStringLiteral(".tag"), QStringLiteral("file"));
    if (!revision)
        return json;
    json.insert(QStringLiteral("client_modified"), timestamp(clientModifiedOf(item, *revision)));
    json.insert(QStringLiteral("server_modified"), timestamp(revision->modifiedMs));
    json.insert(QStringLiteral("rev"), revision->id);
    json.insert(QStringLiteral("size"), revision->size);
    json.insert(QStringLiteral("is_downloadable"), true);
    json.insert(QStringLiteral("content_hash"), contentHashOf(item, revision->id));
    return json;
}

QJsonObject withoutTag(QJsonObject metadata)
{
    metadata.remove(QStringLiteral(".tag"));
    return metadata;
}

qint64 usedBytes(const TreeStore::Tree& tree)
{
    qint64 used = 0;
    for (const auto& [id, item] : tree.items) {
        if (!item.revisions.empty())
            used += item.revisions.back().size;
    }
    return used;
}

QString timestamp(qint64 unixMs)
{
    return QDateTime::fromMSecsSinceEpoch(unixMs, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

qint64 parseTimestamp(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch())
        return -1;
    QDateTime time = QDateTime::fromString(text.chopped(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    time.setTimeZone(QTimeZone::utc());
    return time.isValid() ? time.toMSecsSinceEpoch() : -1;
}

QString accountIdFor(const QString& numericId)
{
    const QByteArray digest = QCryptographicHash::hash(numericId.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("dbid:AA")
        + QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).left(38));
}

} // namespace tarnwick::fakecloud::dropbox
