#include "core/json_object_reader.h"

#include "core/decoding_error.h"
#include "core/integer_range.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace tarnwick {

namespace {

// JSON numbers arrive as doubles; a count must be whole and inside the 64-bit range.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::trunc(number) != number || !IntegerRange::truncated(number))
        return std::nullopt;
    // The parser keeps integers exactly; the double above may have rounded one.
    return value.toInteger();
}

} // namespace

JsonObjectReader::JsonObjectReader(const QJsonObject& object)
    : m_object(object)
{
}

JsonObjectReader JsonObjectReader::fromValue(const QJsonValue& value)
{
    if (!value.isObject())
        throw DecodingError::typeMismatch(QStringLiteral("(root)"), QStringLiteral("an object"));
    return JsonObjectReader(value.toObject());
}

QJsonObject JsonObjectReader::parseObject(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError::dataCorrupted(
            QStringLiteral("The given data was not valid JSON: %1.").arg(error.errorString()));
    if (!document.isObject())
        throw DecodingError::typeMismatch(QStringLiteral("(root)"), QStringLiteral("an object"));
    return document.object();
}

QJsonValue JsonObjectReader::required(const QString& key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd())
        throw DecodingError::keyNotFound(key);
    if (it->isNull())
        throw DecodingError::valueNotFound(key);
    return *it;
}

QString JsonObjectReader::requiredString(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isString())
        throw DecodingError::typeMismatch(key, QStringLiteral("a string"));
    return value.toString();
}

std::optional<QString> JsonObjectReader::optionalString(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DecodingError::typeMismatch(key, QStringLiteral("a string"));
    return value.toString();
}

bool JsonObjectReader::requiredBool(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        throw DecodingError::typeMismatch(key, QStringLiteral("a boolean"));
    return value.toBool();
}

qint64 JsonObjectReader::requiredInt64(const QString& key) const
{
    const std::optional<qint64> number = wholeNumber(required(key));
    if (!number)
        throw DecodingError::typeMismatch(key, QStringLiteral("an integer"));
    return *number;
}

std::optional<qint64> JsonObjectReader::optionalInt64(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const std::optional<qint64> number = wholeNumber(value);
    if (!number)
        throw DecodingError::typeMismatch(key, QStringLiteral("an integer"));
    return number;
}

double JsonObjectReader::requiredDouble(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isDouble())
        throw DecodingError::typeMismatch(key, QStringLiteral("a number"));
    return value.toDouble();
}

std::optional<double> JsonObjectReader::optionalDouble(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        throw DecodingError::typeMismatch(key, QStringLiteral("a number"));
    return value.toDouble();
}

QStringList JsonObjectReader::requiredStringList(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        throw DecodingError::typeMismatch(key, QStringLiteral("an array of strings"));
    QStringList strings;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            throw DecodingError::typeMismatch(key, QStringLiteral("an array of strings"));
        strings.append(item.toString());
    }
    return strings;
}

QJsonArray JsonObjectReader::requiredArray(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        throw DecodingError::typeMismatch(key, QStringLiteral("an array"));
    return value.toArray();
}

} // namespace tarnwick
