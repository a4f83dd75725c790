#pragma once

#include "tools/fake_cloud/account_store.h"
#include "tools/fake_cloud/blob_store.h"
#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/exchange.h"
#include "tools/fake_cloud/tree_store.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

namespace tarnwick::fakecloud {

// The items a control request seeds into a provider's tree: files with their content (at most one of "content" (text),
// "contentBase64" or "size" (that many bytes of a pattern)) and older revisions, folders with their children.
namespace seedContent {

inline const QStringList keys { QStringLiteral("content"), QStringLiteral("contentBase64"), QStringLiteral("size") };

// What is wrong with the content fields of `json`, named after `where` ("items[0]."); empty when nothing is.
QString check(const QJsonObject& json, const QString& where);
// The bytes `json` describes; nullopt when it has none of the fields. `seed` varies the pattern from file to file.
std::optional<QByteArray> bytesOf(const QJsonObject& json, qint64 seed);

// How one provider's seed items look.
struct ItemRules {
    std::span<const ControlField> itemFields;
    std::span<const ControlField> revisionFields;
    QStringList timeKeys; // RFC 3339 times of an item or a revision
    QStringList fileOnlyKeys; // fields a folder may not have besides the content fields and "revisions"
    std::function<bool(const QJsonObject&)> isFolder;
    std::function<QString(const QJsonObject& item, const QString& where)> checkItem; // the provider's own; may be empty
    bool uniqueNames = false; // siblings may not share a name, whatever the letter case
};

// Checks a whole seed request before anything is stored, so that a bad item leaves the tree as it was: the first
// problem, named after its place ("items[1].children[0].size"), or empty.
QString checkItems(const QJsonArray& items, const QString& prefix, const ItemRules& rules);

// A seed request whose account exists.
struct Request {
    QString accountId;
    QJsonObject body;
};
// The request to /_control/<provider>/accounts/{id}/seed; nullopt once a bad body or an unknown account was answered.
std::optional<Request> readRequest(
    Exchange& exchange, const AccountStore& accounts, std::span<const ControlField> fields);

// The versions of a seeded file, oldest first: its "revisions", then the item itself, each with its bytes. `seed`
// advances once a version, so that no two files share a pattern.
void forEachVersion(const QJsonObject& itemJson, qint64& seed,
    const std::function<void(const QJsonObject& versionJson, const QByteArray& bytes)>& add);

// Where a seed walk stores its items, and the pattern seed of its next file version.
struct Destination {
    TreeStore::Tree& tree;
    BlobStore& blobs;
    qint64 seed = 0;
};

// A seeded version's bytes stored as a revision named `id`; the provider adds its digest and times.
Revision storeRevision(
    Destination& destination, const QByteArray& bytes, const QString& id, const QString& originalFilename);
// The RFC 3339 time `json` gives under `key`, in milliseconds; `fallback` when it gives none.
qint64 timeOr(const QJsonObject& json, const QString& key, qint64 fallback);

// One item as a provider stored it: the entry the answer lists and, for a folder, the id its children go under.
struct StoredItem {
    QJsonObject entry;
    std::optional<QString> folderId;
};
// Stores `items` under `parentId` one by one with `store`, folders followed by their "children"; the entries, each
// folder's with its "children".
QJsonArray storeAll(const QString& parentId, const QJsonArray& items,
    const std::function<StoredItem(const QString& parentId, const QJsonObject& itemJson)>& store);

} // namespace seedContent

} // namespace tarnwick::fakecloud
