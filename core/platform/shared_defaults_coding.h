#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

namespace tarnwick::SharedDefaultsCoding {

// Each value is stored with its type so that integers, dates and data read back as what was written:
// {"type": "integer", "value": "42"}.
QJsonValue encode(const QVariant& value);
QVariant decode(const QJsonValue& encoded);

QJsonObject encodeAll(const QVariantMap& values);
QVariantMap decodeAll(const QJsonObject& object);

} // namespace tarnwick::SharedDefaultsCoding
