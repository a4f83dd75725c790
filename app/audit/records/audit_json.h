#pragma once

#include "core/json_object_reader.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick {

// The JSON conventions of every audit file: compact objects keyed by field name, dates as internet date-time text
// in UTC with whole seconds ("2025-03-01T02:00:00Z"), absent optionals left out.
class AuditJson {
public:
    AuditJson() = delete;

    // Fractional seconds are dropped.
    static QString dateText(const QDateTime& date);
    // An internet date-time with whole seconds and "Z" or a "+hh:mm" offset; any other form (fractional seconds
    // included) is no date.
    static std::optional<QDateTime> parseDate(const QString& text);

    // A missing, null or unreadable date throws DecodingError.
    static QDateTime requiredDate(const QJsonObject& object, const QString& key);
    // Missing or null reads as absent; a value that is no date throws DecodingError.
    static std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key);
    static int requiredInt(const JsonObjectReader& reader, const QString& key);
    static std::optional<int> optionalInt(const JsonObjectReader& reader, const QString& key);

    static void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value);
    static void insertOptional(QJsonObject& object, const QString& key, const std::optional<QDateTime>& value);
    static void insertOptional(QJsonObject& object, const QString& key, const std::optional<qint64>& value);

    static QByteArray compact(const QJsonObject& object);
    // Throws DecodingError when the bytes are not one JSON object.
    static QJsonObject parseObject(const QByteArray& bytes);
};

} // namespace tarnwick
