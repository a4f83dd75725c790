#pragma once

#include "tools/fake_cloud/control_body.h"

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

} // namespace seedContent

} // namespace tarnwick::fakecloud
