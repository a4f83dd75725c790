#pragma once

#include "tools/fake_cloud/box_errors.h"
#include "tools/fake_cloud/tree_store.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::fakecloud {

// Box's meaning of the shared tree: the root folder "0" ("All Files"), numeric ids for files, folders and file
// versions, names unique per folder without regard to letter case, etags and sequence ids that count changes, and
// the file, folder and version resources in their mini and standard forms.
namespace box {

inline const QString provider = QStringLiteral("box");
inline const QString rootId = QStringLiteral("0");
// The property bag that keeps a file's or folder's own times ("content_created_at", "content_modified_at").
inline const QString timesBag = QStringLiteral("box");

// Creates the root folder of an account on first use.
void ensureRoot(TreeStore::Tree& tree);
// Runs `work` with the account's Box tree locked, its root folder made.
template <class Work> auto withTree(TreeStore& trees, const QString& accountId, Work&& work)
{
    return trees.withTree(provider, accountId, [&](TreeStore::Tree& tree) {
        ensureRoot(tree);
        return work(tree);
    });
}
Item* findFolder(TreeStore::Tree& tree, const QString& id);
Item* findFile(TreeStore::Tree& tree, const QString& id);
// The items of a folder in Box's listing order: folders before files, then by `sort` ("name", "id", "date" or
// "size"), ascending unless `descending`; ties go by id.
std::vector<const Item*> sortedChildren(const TreeStore::Tree& tree, const QString& folderId,
    const QString& sort = QStringLiteral("name"), bool descending = false);
// The item of that name in the folder (names compare without regard to case), other than `exceptId`.
const Item* childNamed(
    const TreeStore::Tree& tree, const QString& folderId, const QString& name, const QString& exceptId = {});
// Box refuses empty names, "." and "..", slashes, control characters, leading or trailing blanks and names of more
// than 255 characters.
std::optional<Problem> checkName(const QString& name);
// True when `id` is `ancestorId` or lies below it.
bool isWithin(const TreeStore::Tree& tree, const QString& id, const QString& ancestorId);

QString newItemId(const TreeStore::Tree& tree);
QString newVersionId();
Item& insertItem(TreeStore::Tree& tree, Item item);
Item newFolder(const TreeStore::Tree& tree, const QString& name, const QString& parentId, qint64 nowMs);
// Adds a version that becomes the current one.
void addVersion(Item& item, Revision version);
// Copies a file (its current version) or a folder with everything below it into `parentId` under `name`; the copy
// gets new ids and `duplicateBlob` shares each version's bytes with it. Returns the copy's id.
QString copyTree(TreeStore::Tree& tree, const QString& sourceId, const QString& parentId, const QString& name,
    const std::function<QString(const QString&)>& duplicateBlob, qint64 nowMs);
// Every stored version counts against the quota, as on Box.
qint64 usedBytes(const TreeStore::Tree& tree);
// The content times a client gave ("content_created_at", "content_modified_at"), RFC 3339; invalid ones are ignored.
void applyContentTimes(Item& item, const QJsonObject& attributes);

// An id in a request body: Box takes a string, or a number written in decimal.
QString idText(const QJsonValue& value);

// Box's date-time form: "2024-05-01T12:00:00+00:00", whole seconds.
QString boxTime(qint64 unixMs);
QString etag(const Item& item);

QJsonObject userMini(const QString& id, const QString& name, const QString& login);
// The mini form; a file's carries its sha1 and current version, as "context_info.conflicts" names a file too.
QJsonObject itemMini(const Item& item);
// The standard form of a file or folder; `owner` is the account's user mini.
QJsonObject itemResource(const TreeStore::Tree& tree, const Item& item, const QJsonObject& owner);
QJsonObject versionResource(const Item& item, const Revision& version, const QJsonObject& owner);
// With a "fields" selector, only the mini fields and the fields asked for; without one, the resource itself.
QJsonObject selectFields(const QJsonObject& resource, const QString& fields);

} // namespace box

} // namespace tarnwick::fakecloud
