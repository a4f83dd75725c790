#include "app/audit/records/audit_json.h"

#include "core/decoding_error.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

namespace tarnwick {

QString AuditJson::dateText(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> AuditJson::parseDate(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

QDateTime AuditJson::requiredDate(const QJsonObject& object, const QString& key)
{
    const QString text = JsonObjectReader(object).requiredString(key);
    const std::optional<QDateTime> date = parseDate(text);
    if (!date)
        throw DecodingError::dataCorrupted(key + QStringLiteral(" is not a date: ") + text);
    return *date;
}

std::optional<QDateTime> AuditJson::optionalDate(const QJsonObject& object, const QString& key)
{
    const std::optional<QString> text = JsonObjectReader(object).optionalString(key);
    if (!text)
        return std::nullopt;
    const std::optional<QDateTime> date = parseDate(*text);
    if (!date)
        throw DecodingError::dataCorrupted(key + QStringLiteral(" is not a date: ") + *text);
    return date;
}

int AuditJson::requiredInt(const JsonObjectReader& reader, const QString& key)
{
    const qint64 value = reader.requiredInt64(key);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw DecodingError::typeMismatch(key, QStringLiteral("an integer"));
    return static_cast<int>(value);
}

std::optional<int> AuditJson::optionalInt(const JsonObjectReader& reader, const QString& key)
{
    const std::optional<qint64> value = reader.optionalInt64(key);
    if (!value)
        return std::nullopt;
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        throw DecodingError::typeMismatch(key, QStringLiteral("an integer"));
    return static_cast<int>(*value);
}

void AuditJson::insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

void AuditJson::insertOptional(QJsonObject& object, const QString& key, const std::optional<QDateTime>& value)
{
    if (value)
        object.insert(key, dateText(*value));
}

void AuditJson::insertOptional(QJsonObject& object, const QString& key, const std::optional<qint64>& value)
{
    if (value)
        object.insert(key, *value);
}

QByteArray AuditJson::compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject AuditJson::parseObject(const QByteArray& bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw DecodingError::dataCorrupted(QStringLiteral("not a JSON object"));
    return document.object();
}

} // namespace tarnwick
