#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::fakecloud {

// The content fields that the control API's tree seeding takes for a file and for each of its older versions, the
// same for every provider: "content" (text), "contentBase64" or "size" (that many pattern bytes), at most one of
// them, and the RFC 3339 times "createdTime" and "modifiedTime".
namespace seedContent {

const QStringList& contentKeys();

// The bytes the fields describe; nullopt when none of the content fields is given. `seed` varies the pattern, so
// that two seeded files of the same size differ.
std::optional<QByteArray> bytesOf(const QJsonObject& json, qint64 seed);

// The first rule the content fields and times of `json` break, naming the field with `where` ("items[0]."); empty
// when they keep them all. The field types are checked beforehand.
QString checkContentAndTimes(const QJsonObject& json, const QString& where);

} // namespace seedContent

} // namespace tarnwick::fakecloud
