#pragma once

#include "tools/fake_cloud/dropbox_path.h"
#include "tools/fake_cloud/tree_store.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace tarnwick::fakecloud {

// Dropbox's meaning of the shared tree: one root folder per account (the path ""), items named by case-insensitive
// paths and identified by "id:…", files whose stored versions are revisions with a "rev", a content hash and the
// client's modification time, and the metadata objects the routes answer with.
namespace dropbox {

inline const QString provider = QStringLiteral("dropbox");

// Creates the root folder of an account on first use; answers its id.
QString ensureRoot(TreeStore::Tree& tree);
bool isRoot(const TreeStore::Tree& tree, const Item& item);

QString newItemId();
QString newRev();
Item& insertItem(TreeStore::Tree& tree, Item item);

// The child of a folder with this name, compared without regard to case.
Item* child(TreeStore::Tree& tree, const QString& folderId, const QString& name);
// The items directly in a folder, or (recursive) everything below it, in creation order.
std::vector<const Item*> children(const TreeStore::Tree& tree, const QString& folderId, bool recursive);
// The item a path names: the root, an item by path or by id (and names below it); nullptr when there is none.
// A "rev:" path gives the file that holds the revision, and `revision` that revision.
Item* resolve(TreeStore::Tree& tree, const DropboxPath& path, const Revision** revision = nullptr);

// Where a new item named by a path goes: the deepest folder on the way that exists, the folders still missing below
// it, the new name and what is at the path already. `writeError` says why the path cannot take a new item (a
// malformed path, a file on the way, a disallowed name).
struct Placement {
    Item* parent = nullptr;
    QStringList missing;
    QString name;
    Item* existing = nullptr;
    QStringList writeError;
};
Placement place(TreeStore::Tree& tree, const DropboxPath& path);
// Creates the folders a placement misses; answers the folder the new item goes into.
Item& createMissingFolders(TreeStore::Tree& tree, const Placement& placement);
// `name` when the folder has no item of that name, else the first free "name (n)" ("a (1).txt").
QString freeName(TreeStore::Tree& tree, const QString& folderId, const QString& name);

// "/Docs/a.txt" with the names as stored; "" for the root.
QString displayPath(const TreeStore::Tree& tree, const Item& item);

// Per-revision facts the shared revision record has no field for, kept in the item's property bags by rev.
void setRevisionFacts(Item& item, const QString& rev, const QString& contentHash, qint64 clientModifiedMs);
QString contentHashOf(const Item& item, const QString& rev);
qint64 clientModifiedOf(const Item& item, const Revision& revision);

// FileMetadata of one revision (the head when `revision` is null), or FolderMetadata, each with its ".tag".
QJsonObject metadata(const TreeStore::Tree& tree, const Item& item, const Revision* revision = nullptr);

// The same metadata without its ".tag", as routes answer it where the type is fixed (FileMetadata of an upload).
QJsonObject withoutTag(QJsonObject metadata);
// The bytes that count against the quota: the newest version of every file.
qint64 usedBytes(const TreeStore::Tree& tree);

// Times as Dropbox writes them, "2024-05-01T12:00:00Z"; parse answers -1 for any other form.
QString timestamp(qint64 unixMs);
qint64 parseTimestamp(const QString& text);

// Dropbox's account id for an account of the fake ("dbid:…"), derived from its numeric id.
QString accountIdFor(const QString& numericId);

} // namespace dropbox

} // namespace tarnwick::fakecloud
