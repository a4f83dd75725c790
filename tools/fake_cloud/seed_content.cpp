/*
 * This code validates seed requests and turns their items into stored content. checkItems walks
 * the whole item tree and returns the first problem it finds. For each item it checks the control
 * fields, the content fields, the times and the provider's own rule, then the folder and file
 * rules, recursing into children. storeAll walks the same tree and calls the provider's store
 * callback once per item, parents before their children. forEachVersion and storeRevision put each
 * file version's bytes into the blob store, with the Destination's seed varying the generated
 * pattern.
 */
#include "tools/fake_cloud/seed_content.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/json_body.h"

#include <QSet>

namespace tarnwick::fakecloud::seedContent {

namespace {

// The bytes are deterministic: the same size and seed give the same bytes. With seed 1, byte 0 is
// 7 and byte 1 is 38. The i >> 8 term shifts the pattern every 256 bytes, and a size of 0 gives an
// empty array.
QByteArray patternBytes(qint64 size, qint64 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xff);
    return bytes;
}

} // namespace

QString check(const QJsonObject& json, const QString& where)
{
    // At most one of the content fields may be given.
    qsizetype given = 0;
    for (const QString& key : keys)
        given += json.contains(key) ? 1 : 0;
    if (given > 1)
        return QStringLiteral("\"%1\" takes only one of content, contentBase64 and size").arg(where.chopped(1));
    // A size that is not an integer reads as 0 here and passes this test.
    if (json.value(QStringLiteral("size")).toInteger(0) < 0)
        return QStringLiteral("\"%1size\" must not be negative").arg(where);
    if (json.contains(QStringLiteral("contentBase64"))
        && !QByteArray::fromBase64Encoding(
            json.value(QStringLiteral("contentBase64")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors))
        return QStringLiteral("\"%1contentBase64\" must be Base64").arg(where);
    return {};
}

std::optional<QByteArray> bytesOf(const QJsonObject& json, qint64 seed)
{
    // The fields are tried in the order content, contentBase64, size.
    if (json.contains(QStringLiteral("content")))
        return json.value(QStringLiteral("content")).toString().toUtf8();
    if (json.contains(QStringLiteral("contentBase64")))
        return QByteArray::fromBase64(json.value(QStringLiteral("contentBase64")).toString().toLatin1());
    if (json.contains(QStringLiteral("size")))
        return patternBytes(json.value(QStringLiteral("size")).toInteger(), seed);
    return std::nullopt;
}

QString checkItems(const QJsonArray& items, const QString& prefix, const ItemRules& rules)
{
    // The checks beyond the field types for a file's or a revision's content and times.
    const auto checkContentAndTimes = [&rules](const QJsonObject& json, const QString& where) {
        QString problem = check(json, where);
        // The loop stops at the first problem. parseRfc3339 returns a negative value for text it
        // cannot parse.
        for (qsizetype i = 0; problem.isEmpty() && i < rules.timeKeys.size(); ++i) {
            const QString& key = rules.timeKeys[i];
            if (json.contains(key) && parseRfc3339(json.value(key).toString()) < 0)
                problem = QStringLiteral("\"%1%2\" must be an RFC 3339 time").arg(where, key);
        }
        return problem;
    };
    QSet<QString> names;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QJsonObject itemJson = items[i].toObject();
        const QString where = QStringLiteral("%1[%2].").arg(prefix).arg(i);
        QString problem = checkControlFields(itemJson, rules.itemFields, where);
        if (problem.isEmpty())
            problem = checkContentAndTimes(itemJson, where);
        if (problem.isEmpty() && rules.checkItem)
            problem = rules.checkItem(itemJson, where);
        if (!problem.isEmpty())
            return problem;
        // Names are lowered so that "A.txt" and "a.txt" clash. Each call has its own set, so only
        // siblings are compared.
        const QString name = itemJson.value(QStringLiteral("name")).toString().toLower();
        if (rules.uniqueNames && names.contains(name))
            return QStringLiteral("\"%1name\" repeats the name of another item").arg(where);
        names.insert(name);
        if (rules.isFolder(itemJson)) {
            // A folder may carry none of the content fields, none of the provider's file-only
            // fields and no revisions.
            for (const QString& key : keys + rules.fileOnlyKeys + QStringList { QStringLiteral("revisions") }) {
                if (itemJson.contains(key))
                    return QStringLiteral("\"%1%2\" does not apply to a folder").arg(where, key);
            }
            // The child prefix becomes, for example, "items[0].children", so a child's place reads
            // "items[0].children[1].".
            problem = checkItems(itemJson.value(QStringLiteral("children")).toArray(), where + u"children", rules);
        } else {
            if (itemJson.contains(QStringLiteral("children")))
                return QStringLiteral("\"%1children\" applies to folders only").arg(where);
            const QJsonArray revisions = itemJson.value(QStringLiteral("revisions")).toArray();
            for (qsizetype r = 0; r < revisions.size() && problem.isEmpty(); ++r) {
                const QString revisionWhere = QStringLiteral("%1revisions[%2].").arg(where).arg(r);
                problem = checkControlFields(revisions[r].toObject(), rules.revisionFields, revisionWhere);
                if (problem.isEmpty())
                    problem = checkContentAndTimes(revisions[r].toObject(), revisionWhere);
            }
        }
        if (!problem.isEmpty())
            return problem;
    }
    return {};
}

std::optional<Request> readRequest(
    Exchange& exchange, const AccountStore& accounts, std::span<const ControlField> fields)
{
    const std::optional<AccountStore::Account> account = accounts.account(QString::fromStdString(exchange.pathPart(1)));
    // The body is read and checked before the account lookup, so a bad body is answered even for
    // an unknown account. The body may be up to 512 MiB.
    const std::optional<QJsonObject> body = readControlBody(exchange, fields, 512 * 1024 * 1024);
    if (!body)
        return std::nullopt;
    if (!account) {
        respondControlError(exchange, 404, QStringLiteral("No such account"));
        return std::nullopt;
    }
    return Request { account->id, *body };
}

void forEachVersion(const QJsonObject& itemJson, qint64& seed,
    const std::function<void(const QJsonObject& versionJson, const QByteArray& bytes)>& add)
{
    // The item itself goes last, so the newest version comes after the older revisions.
    QJsonArray versions = itemJson.value(QStringLiteral("revisions")).toArray();
    versions.append(itemJson);
    for (const QJsonValue& value : versions) {
        const QJsonObject versionJson = value.toObject();
        // The seed advances even for a version without content fields, and such a version gets
        // empty bytes.
        add(versionJson, bytesOf(versionJson, seed++).value_or(QByteArray()));
    }
}

Revision storeRevision(
    Destination& destination, const QByteArray& bytes, const QString& id, const QString& originalFilename)
{
    Revision revision;
    revision.id = id;
    revision.blobId = destination.blobs.put(bytes);
    revision.size = bytes.size();
    revision.originalFilename = originalFilename;
    return revision;
}

qint64 timeOr(const QJsonObject& json, const QString& key, qint64 fallback)
{
    // The key is present but unparsable gives parseRfc3339's negative result, not the fallback.
    return json.contains(key) ? parseRfc3339(json.value(key).toString()) : fallback;
}

QJsonArray storeAll(const QString& parentId, const QJsonArray& items,
    const std::function<StoredItem(const QString& parentId, const QJsonObject& itemJson)>& store)
{
    QJsonArray result;
    for (const QJsonValue& value : items) {
        const QJsonObject itemJson = value.toObject();
        // The item is stored before its children, so a folder's id exists before anything is
        // stored under it.
        StoredItem stored = store(parentId, itemJson);
        if (stored.folderId)
            stored.entry.insert(QStringLiteral("children"),
                storeAll(*stored.folderId, itemJson.value(QStringLiteral("children")).toArray(), store));
        result.append(stored.entry);
    }
    return result;
}

} // namespace tarnwick::fakecloud::seedContent
