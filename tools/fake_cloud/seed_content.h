#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::fakecloud {

// The content of a file that a control request seeds: at most one of "content" (text), "contentBase64" or "size"
// (that many bytes of a pattern).
namespace seedContent {

inline const QStringList keys { QStringLiteral("content"), QStringLiteral("contentBase64"), QStringLiteral("size") };

// What is wrong with the content fields of `json`, named after `where` ("items[0]."); empty when nothing is.
QString check(const QJsonObject& json, const QString& where);
// The bytes `json` describes; nullopt when it has none of the fields. `seed` varies the pattern from file to file.
std::optional<QByteArray> bytesOf(const QJsonObject& json, qint64 seed);

} // namespace seedContent

} // namespace tarnwick::fakecloud
