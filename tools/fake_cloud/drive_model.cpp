#include "tools/fake_cloud/drive_model.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/drive_errors.h"
#include "tools/fake_cloud/exchange.h"
#include "tools/fake_cloud/ids.h"

#include <QJsonArray>

namespace tarnwick::fakecloud::drive {

namespace {

const QString rootAlias = QStringLiteral("root");
const QString appDataAlias = QStringLiteral("appDataFolder");

FieldSchema makeOpenSchema()
{
    FieldSchema schema;
    schema.open = true;
    return schema;
}

const FieldSchema& openSchema()
{
    static const FieldSchema schema = makeOpenSchema();
    return schema;
}

FieldSchema makeFileSchema()
{
    FieldSchema schema;
    for (const char* name : { "kind", "id", "name", "mimeType", "description", "starred", "trashed",
             "explicitlyTrashed", "trashingUser", "trashedTime", "parents", "properties", "appProperties", "spaces",
             "version", "webContentLink", "webViewLink", "iconLink", "hasThumbnail", "thumbnailLink",
             "thumbnailVersion", "viewedByMe", "viewedByMeTime", "createdTime", "modifiedTime", "modifiedByMeTime",
             "modifiedByMe", "sharedWithMeTime", "sharingUser", "owners", "teamDriveId", "driveId", "lastModifyingUser",
             "shared", "ownedByMe", "capabilities", "viewersCanCopyContent", "copyRequiresWriterPermission",
             "writersCanShare", "permissions", "permissionIds", "hasAugmentedPermissions", "folderColorRgb",
             "originalFilename", "fullFileExtension", "fileExtension", "md5Checksum", "sha1Checksum", "sha256Checksum",
             "size", "quotaBytesUsed", "headRevisionId", "contentHints", "imageMediaMetadata", "videoMediaMetadata",
             "isAppAuthorized", "exportLinks", "shortcutDetails", "contentRestrictions", "resourceKey",
             "linkShareMetadata", "labelInfo", "inheritedPermissionsDisabled", "downloadRestrictions" })
        schema.names.insert(QString::fromLatin1(name));
    for (const QString& name : schema.names)
        schema.nested[name] = &openSchema();
    return schema;
}

FieldSchema makeRevisionSchema()
{
    FieldSchema schema;
    for (const char* name :
        { "kind", "id", "mimeType", "modifiedTime", "keepForever", "published", "publishedLink", "publishAuto",
            "publishedOutsideDomain", "lastModifyingUser", "originalFilename", "md5Checksum", "size", "exportLinks" })
        schema.names.insert(QString::fromLatin1(name));
    for (const QString& name : schema.names)
        schema.nested[name] = &openSchema();
    return schema;
}

// Fields of a file that a request may set; others are read-only (403), unknown ones are ignored as Drive does.
const QSet<QString>& writableOnCreate()
{
    static const QSet<QString> names { QStringLiteral("name"), QStringLiteral("mimeType"), QStringLiteral("parents"),
        QStringLiteral("description"), QStringLiteral("appProperties"), QStringLiteral("properties"),
        QStringLiteral("createdTime"), QStringLiteral("modifiedTime"), QStringLiteral("starred"),
        QStringLiteral("originalFilename"), QStringLiteral("folderColorRgb"), QStringLiteral("contentHints"),
        QStringLiteral("writersCanShare"), QStringLiteral("viewersCanCopyContent"),
        QStringLiteral("copyRequiresWriterPermission"), QStringLiteral("kind"), QStringLiteral("trashed") };
    return names;
}

// A property is limited to 124 bytes of key and value together.
std::optional<Problem> checkBag(const QJsonValue& value, const QString& bag)
{
    if (!value.isObject())
        return Problem { 400, QStringLiteral("badRequest"), QStringLiteral("Invalid value for %1").arg(bag) };
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString() && !it.value().isNull())
            return Problem { 400, QStringLiteral("badRequest"),
                QStringLiteral("Invalid value for %1.%2").arg(bag, it.key()) };
        if (it.key().toUtf8().size() + it.value().toString().toUtf8().size() > 124)
            return Problem { 400, QStringLiteral("badRequest"),
                QStringLiteral("The size of a property (key + value) must be at most 124 bytes.") };
    }
    return std::nullopt;
}

QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && dot < name.size() - 1 ? name.mid(dot + 1) : QString();
}

} // namespace

void Problem::report(Exchange& exchange) const
{
    driveErrors::write(exchange, status, reason, message);
}

void ensureRoots(TreeStore::Tree& tree)
{
    if (tree.aliases.contains(rootAlias))
        return;
    const qint64 now = nowMs();
    Item root;
    root.id = QStringLiteral("0A") + randomId(17);
    root.name = QStringLiteral("My Drive");
    root.mimeType = folderMimeType;
    root.folder = true;
    root.space = driveSpace;
    root.createdMs = root.modifiedMs = now;
    tree.aliases[rootAlias] = root.id;
    insertItem(tree, root);

    Item appData = root;
    appData.id = QStringLiteral("0B") + randomId(17);
    appData.name = QStringLiteral("Application Data");
    appData.space = appDataSpace;
    tree.aliases[appDataAlias] = appData.id;
    insertItem(tree, appData);
}

QString resolveAlias(const TreeStore::Tree& tree, const QString& id)
{
    const auto it = tree.aliases.find(id);
    return it == tree.aliases.end() ? id : it->second;
}

bool isRoot(const TreeStore::Tree& tree, const QString& id)
{
    for (const auto& [alias, rootId] : tree.aliases) {
        if (rootId == id)
            return true;
    }
    return false;
}

bool canSee(const Item& item, const DriveCaller& caller)
{
    return item.space == appDataSpace ? caller.seesAppData : caller.seesDrive;
}

bool canWriteSpace(const QString& space, const DriveCaller& caller)
{
    return space == appDataSpace ? caller.seesAppData : caller.writesDrive;
}

bool effectivelyTrashed(const TreeStore::Tree& tree, const Item& item)
{
    const Item* current = &item;
    for (int depth = 0; current && depth < 1000; ++depth) {
        if (current->trashed)
            return true;
        if (current->parents.isEmpty())
            return false;
        const auto parent = tree.items.find(current->parents.first());
        current = parent == tree.items.end() ? nullptr : &parent->second;
    }
    return false;
}

Item* find(TreeStore::Tree& tree, const QString& idOrAlias, const DriveCaller& caller)
{
    const auto it = tree.items.find(resolveAlias(tree, idOrAlias));
    if (it == tree.items.end() || !canSee(it->second, caller))
        return nullptr;
    return &it->second;
}

bool hasContent(const Item& item)
{
    return !item.folder && !item.mimeType.startsWith(QLatin1String("application/vnd.google-apps."));
}

QString newFileId()
{
    return QStringLiteral("1") + randomId(32);
}

QString newRevisionId()
{
    return QStringLiteral("0B") + randomId(42);
}

Item& insertItem(TreeStore::Tree& tree, Item item)
{
    item.sequence = tree.nextSequence++;
    const QString id = item.id;
    return tree.items.insert_or_assign(id, std::move(item)).first->second;
}

void addRevision(Item& item, Revision revision)
{
    item.modifiedMs = revision.modifiedMs;
    ++item.version;
    item.revisions.push_back(std::move(revision));
}

QStringList removeTree(TreeStore::Tree& tree, const QString& id)
{
    return removeItemTree(tree, id);
}

qint64 usedBytes(const TreeStore::Tree& tree)
{
    qint64 used = 0;
    for (const auto& [id, item] : tree.items) {
        for (const Revision& revision : item.revisions)
            used += revision.size;
    }
    return used;
}

QJsonObject fileResource(const TreeStore::Tree& tree, const Item& item)
{
    const bool trashed = effectivelyTrashed(tree, item);
    QJsonObject json { { QStringLiteral("kind"), QStringLiteral("drive#file") }, { QStringLiteral("id"), item.id },
        { QStringLiteral("name"), item.name }, { QStringLiteral("mimeType"), item.mimeType },
        { QStringLiteral("starred"), false }, { QStringLiteral("trashed"), trashed },
        { QStringLiteral("explicitlyTrashed"), item.trashed }, { QStringLiteral("spaces"), QJsonArray { item.space } },
        { QStringLiteral("version"), QString::number(item.version) },
        { QStringLiteral("createdTime"), rfc3339(item.createdMs) },
        { QStringLiteral("modifiedTime"), rfc3339(item.modifiedMs) }, { QStringLiteral("ownedByMe"), true },
        { QStringLiteral("shared"), false } };
    if (!item.parents.isEmpty())
        json.insert(QStringLiteral("parents"), QJsonArray::fromStringList(item.parents));
    if (!item.description.isEmpty())
        json.insert(QStringLiteral("description"), item.description);
    for (auto bag = item.propertyBags.begin(); bag != item.propertyBags.end(); ++bag) {
        if (bag->isEmpty())
            continue;
        QJsonObject values;
        for (auto value = bag->begin(); value != bag->end(); ++value)
            values.insert(value.key(), value.value());
        json.insert(bag.key(), values);
    }
    if (hasContent(item) && !item.revisions.empty()) {
        const Revision& head = item.revisions.back();
        json.insert(QStringLiteral("size"), QString::number(head.size));
        json.insert(QStringLiteral("quotaBytesUsed"), QString::number(head.size));
        json.insert(QStringLiteral("md5Checksum"), head.md5);
        json.insert(QStringLiteral("headRevisionId"), head.id);
        json.insert(
            QStringLiteral("originalFilename"), head.originalFilename.isEmpty() ? item.name : head.originalFilename);
        const QString extension = extensionOf(item.name);
        if (!extension.isEmpty()) {
            json.insert(QStringLiteral("fileExtension"), extension);
            json.insert(QStringLiteral("fullFileExtension"), extension);
        }
    } else {
        json.insert(QStringLiteral("quotaBytesUsed"), QStringLiteral("0"));
    }
    return json;
}

QJsonObject revisionResource(const Item& item, const Revision& revision)
{
    return { { QStringLiteral("kind"), QStringLiteral("drive#revision") }, { QStringLiteral("id"), revision.id },
        { QStringLiteral("mimeType"), revision.mimeType.isEmpty() ? item.mimeType : revision.mimeType },
        { QStringLiteral("modifiedTime"), rfc3339(revision.modifiedMs) },
        { QStringLiteral("keepForever"), revision.keepForever }, { QStringLiteral("published"), false },
        { QStringLiteral("originalFilename"),
            revision.originalFilename.isEmpty() ? item.name : revision.originalFilename },
        { QStringLiteral("md5Checksum"), revision.md5 }, { QStringLiteral("size"), QString::number(revision.size) } };
}

const FieldSchema& fileSchema()
{
    static const FieldSchema schema = makeFileSchema();
    return schema;
}

const FieldSchema& fileListSchema()
{
    static const FieldSchema schema = [] {
        FieldSchema list;
        list.names = { QStringLiteral("kind"), QStringLiteral("nextPageToken"), QStringLiteral("incompleteSearch"),
            QStringLiteral("files") };
        list.nested[QStringLiteral("files")] = &fileSchema();
        return list;
    }();
    return schema;
}

const FieldSchema& revisionSchema()
{
    static const FieldSchema schema = makeRevisionSchema();
    return schema;
}

const FieldSchema& revisionListSchema()
{
    static const FieldSchema schema = [] {
        FieldSchema list;
        list.names = { QStringLiteral("kind"), QStringLiteral("nextPageToken"), QStringLiteral("revisions") };
        list.nested[QStringLiteral("revisions")] = &revisionSchema();
        return list;
    }();
    return schema;
}

std::optional<FieldMask> fieldsParameter(Exchange& exchange, const FieldSchema& schema, const QString& defaults)
{
    const QString text = exchange.hasParam("fields") ? QString::fromStdString(exchange.param("fields")) : defaults;
    QString error;
    std::optional<FieldMask> mask = FieldMask::parse(text, error);
    if (!mask) {
        driveErrors::invalidFields(exchange, error);
        return std::nullopt;
    }
    const QString unknown = mask->unknownField(schema);
    if (!unknown.isEmpty()) {
        driveErrors::invalidFields(exchange, unknown);
        return std::nullopt;
    }
    return mask;
}

std::optional<Problem> checkMetadata(const QJsonObject& body, bool create)
{
    for (auto it = body.begin(); it != body.end(); ++it) {
        const QString& key = it.key();
        if (!create && key == QLatin1String("parents"))
            return Problem { 403, QStringLiteral("fieldNotWritable"),
                QStringLiteral("The parents field is not directly writable in update requests. Use the addParents "
                               "and removeParents parameters instead.") };
        if (key == QLatin1String("id"))
            return Problem { 400, QStringLiteral("badRequest"), QStringLiteral("The provided file ID is not usable.") };
        if (!writableOnCreate().contains(key) && fileSchema().names.contains(key))
            return Problem { 403, QStringLiteral("fieldNotWritable"),
                QStringLiteral("The resource body includes fields which are not directly writable.") };
    }
    for (const char* text : { "name", "mimeType", "description", "originalFilename" }) {
        const QJsonValue value = body.value(QLatin1String(text));
        if (!value.isUndefined() && !value.isString())
            return Problem { 400, QStringLiteral("badRequest"), QStringLiteral("Invalid value for %1").arg(text) };
    }
    for (const char* time : { "createdTime", "modifiedTime" }) {
        const QJsonValue value = body.value(QLatin1String(time));
        if (!value.isUndefined() && parseRfc3339(value.toString()) < 0)
            return Problem { 400, QStringLiteral("invalid"), QStringLiteral("Invalid value for %1").arg(time) };
    }
    if (body.contains(QStringLiteral("parents"))) {
        const QJsonValue parents = body.value(QStringLiteral("parents"));
        if (!parents.isArray())
            return Problem { 400, QStringLiteral("badRequest"), QStringLiteral("Invalid value for parents") };
        for (const QJsonValue& parent : parents.toArray()) {
            if (!parent.isString())
                return Problem { 400, QStringLiteral("badRequest"), QStringLiteral("Invalid value for parents") };
        }
        if (parents.toArray().size() > 1)
            return Problem { 403, QStringLiteral("cannotAddParent"),
                QStringLiteral("Increasing the number of parents is not allowed.") };
    }
    for (const QString& bag : { appPropertiesBag, propertiesBag }) {
        if (body.contains(bag)) {
            if (std::optional<Problem> problem = checkBag(body.value(bag), bag))
                return problem;
        }
    }
    return std::nullopt;
}

void applyMetadata(Item& item, const QJsonObject& body)
{
    if (body.contains(QStringLiteral("name")))
        item.name = body.value(QStringLiteral("name")).toString();
    if (body.contains(QStringLiteral("mimeType")) && !item.folder)
        item.mimeType = body.value(QStringLiteral("mimeType")).toString();
    if (body.contains(QStringLiteral("description")))
        item.description = body.value(QStringLiteral("description")).toString();
    if (body.contains(QStringLiteral("trashed")))
        item.trashed = body.value(QStringLiteral("trashed")).toBool();
    if (body.contains(QStringLiteral("createdTime")))
        item.createdMs = parseRfc3339(body.value(QStringLiteral("createdTime")).toString());
    if (body.contains(QStringLiteral("modifiedTime")))
        item.modifiedMs = parseRfc3339(body.value(QStringLiteral("modifiedTime")).toString());
    for (const QString& bag : { appPropertiesBag, propertiesBag }) {
        const QJsonObject values = body.value(bag).toObject();
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (it.value().isNull())
                item.propertyBags[bag].remove(it.key());
            else
                item.propertyBags[bag].insert(it.key(), it.value().toString());
        }
    }
    ++item.version;
}

std::optional<Problem> placeNewItem(
    TreeStore::Tree& tree, Item& item, const QJsonObject& metadata, const DriveCaller& caller)
{
    const QJsonArray parents = metadata.value(QStringLiteral("parents")).toArray();
    const QString parentId = parents.isEmpty() ? rootAlias : parents.first().toString();
    const Item* parent = find(tree, parentId, caller);
    if (!parent)
        return Problem { 404, QStringLiteral("notFound"), QStringLiteral("File not found: %1.").arg(parentId) };
    if (!parent->folder)
        return Problem { 400, QStringLiteral("badRequest"), QStringLiteral("The specified parent is not a folder.") };
    if (!canWriteSpace(parent->space, caller)) {
        if (parent->space == appDataSpace)
            return Problem { 403, QStringLiteral("insufficientScopes"),
                QStringLiteral("The granted scopes do not allow use of the Application Data folder.") };
        return Problem { 403, QStringLiteral("insufficientPermissions"),
            QStringLiteral("Request had insufficient authentication scopes.") };
    }
    item.parents = { parent->id };
    item.space = parent->space;
    return std::nullopt;
}

} // namespace tarnwick::fakecloud::drive
