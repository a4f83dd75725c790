#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// Typed reads of one JSON object's members for the value types' decoders. A required member that is missing, null
// or of the wrong type throws DecodingError; an optional one that is missing or null reads as absent, but a present
// value of the wrong type still throws.
class JsonObjectReader {
public:
    explicit JsonObjectReader(const QJsonObject& object);
    // Throws DecodingError when `value` is not an object.
    static JsonObjectReader fromValue(const QJsonValue& value);
    // The JSON object that `data` holds; throws DecodingError for text that is not JSON or not an object.
    static QJsonObject parseObject(const QByteArray& data);

    QString requiredString(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;
    bool requiredBool(const QString& key) const;
    qint64 requiredInt64(const QString& key) const;
    std::optional<qint64> optionalInt64(const QString& key) const;
    double requiredDouble(const QString& key) const;
    std::optional<double> optionalDouble(const QString& key) const;
    QStringList requiredStringList(const QString& key) const;
    QJsonArray requiredArray(const QString& key) const;

private:
    QJsonValue required(const QString& key) const;
    QJsonObject m_object;
};

} // namespace tarnwick
