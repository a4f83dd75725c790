#pragma once

#include "tools/fake_cloud/drive_auth.h"
#include "tools/fake_cloud/field_mask.h"
#include "tools/fake_cloud/tree_store.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::fakecloud {

class Exchange;

// Drive's meaning of the shared tree: the two root folders ("root" for My Drive and "appDataFolder" for the hidden
// application data space), which items a token may see, the file and revision resources, and the metadata a client
// may write.
namespace drive {

inline const QString provider = QStringLiteral("drive");
inline const QString folderMimeType = QStringLiteral("application/vnd.google-apps.folder");
inline const QString appPropertiesBag = QStringLiteral("appProperties");
inline const QString propertiesBag = QStringLiteral("properties");
inline const QString driveSpace = QStringLiteral("drive");
inline const QString appDataSpace = QStringLiteral("appDataFolder");

// Creates the two root folders of an account on first use.
void ensureRoots(TreeStore::Tree& tree);
QString resolveAlias(const TreeStore::Tree& tree, const QString& id);
bool isRoot(const TreeStore::Tree& tree, const QString& id);

bool canSee(const Item& item, const DriveCaller& caller);
bool canWriteSpace(const QString& space, const DriveCaller& caller);
// Trashed itself or below a trashed folder.
bool effectivelyTrashed(const TreeStore::Tree& tree, const Item& item);
// The item by id or alias when it exists and the caller may see it.
Item* find(TreeStore::Tree& tree, const QString& idOrAlias, const DriveCaller& caller);
// Files with stored bytes (not folders, not Google-native documents) have revisions and can be downloaded.
bool hasContent(const Item& item);

QString newFileId();
QString newRevisionId();
Item& insertItem(TreeStore::Tree& tree, Item item);
// Adds a revision that becomes the head, and updates the file's times and version.
void addRevision(Item& item, Revision revision);
// Removes the item and everything below it; returns the blobs that are no longer referenced.
QStringList removeTree(TreeStore::Tree& tree, const QString& id);
qint64 usedBytes(const TreeStore::Tree& tree);

QJsonObject fileResource(const TreeStore::Tree& tree, const Item& item);
QJsonObject revisionResource(const Item& item, const Revision& revision);

const FieldSchema& fileSchema();
const FieldSchema& fileListSchema();
const FieldSchema& revisionSchema();
const FieldSchema& revisionListSchema();

// Parses "fields" against a schema, or uses `defaults` when absent; writes the Drive error and answers nullopt
// when the selector is invalid.
std::optional<FieldMask> fieldsParameter(Exchange& exchange, const FieldSchema& schema, const QString& defaults);

// A problem with request metadata, written as a Drive error by report().
struct Problem {
    int status = 400;
    QString reason;
    QString message;
    void report(Exchange& exchange) const;
};

// Checks a file resource in a request body: for a create (`parents` allowed) or an update.
std::optional<Problem> checkMetadata(const QJsonObject& body, bool create);
// Applies name, mimeType, description, property bags (null removes a key), trashed, times.
void applyMetadata(Item& item, const QJsonObject& body);

// The parent of a new item: the one listed in the metadata (default "root"), which must be a folder the caller
// can see and write into. Sets the item's parents and space.
std::optional<Problem> placeNewItem(
    TreeStore::Tree& tree, Item& item, const QJsonObject& metadata, const DriveCaller& caller);

} // namespace drive

} // namespace tarnwick::fakecloud
