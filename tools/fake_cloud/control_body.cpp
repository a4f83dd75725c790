#include "tools/fake_cloud/control_body.h"

#include "tools/fake_cloud/json_body.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace tarnwick::fakecloud {

namespace {

// Doubles hold every integer up to 2^53 exactly; larger ones are not what a test meant.
constexpr double largestExactInteger = 9007199254740992.0;

bool isInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::trunc(number) == number && std::fabs(number) <= largestExactInteger;
}

// True when `container` is an array (or an object) whose every value passes `test`.
template <class Container> bool everyValue(const Container& container, bool (QJsonValue::*test)() const)
{
    return std::all_of(
        container.begin(), container.end(), [test](const QJsonValue& element) { return (element.*test)(); });
}

bool hasType(const QJsonValue& value, FieldType type)
{
    switch (type) {
    case FieldType::String:
        return value.isString();
    case FieldType::Integer:
        return isInteger(value);
    case FieldType::Boolean:
        return value.isBool();
    case FieldType::StringArray:
        return value.isArray() && everyValue(value.toArray(), &QJsonValue::isString);
    case FieldType::StringMap:
        return value.isObject() && everyValue(value.toObject(), &QJsonValue::isString);
    case FieldType::ObjectArray:
        return value.isArray() && everyValue(value.toArray(), &QJsonValue::isObject);
    }
    return false;
}

QString typeName(FieldType type)
{
    switch (type) {
    case FieldType::String:
        return QStringLiteral("a string");
    case FieldType::Integer:
        return QStringLiteral("an integer");
    case FieldType::Boolean:
        return QStringLiteral("true or false");
    case FieldType::StringArray:
        return QStringLiteral("an array of strings");
    case FieldType::StringMap:
        return QStringLiteral("an object of strings");
    case FieldType::ObjectArray:
        return QStringLiteral("an array of objects");
    }
    return {};
}

} // namespace

QString checkControlFields(const QJsonObject& object, std::span<const ControlField> fields, const QString& prefix)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto field = std::find_if(fields.begin(), fields.end(),
            [&](const ControlField& candidate) { return it.key() == QLatin1String(candidate.name); });
        if (field == fields.end())
            return QStringLiteral("unknown field \"%1%2\"").arg(prefix, it.key());
        if (!hasType(it.value(), field->type))
            return QStringLiteral("\"%1%2\" must be %3").arg(prefix, it.key(), typeName(field->type));
    }
    for (const ControlField& field : fields) {
        if (field.required && !object.contains(QLatin1String(field.name)))
            return QStringLiteral("missing required field \"%1%2\"").arg(prefix, QLatin1String(field.name));
    }
    return {};
}

std::optional<QJsonObject> readControlJson(Exchange& exchange, size_t limit)
{
    std::string body;
    switch (exchange.readBody(body, limit)) {
    case Exchange::BodyStatus::Complete:
        break;
    case Exchange::BodyStatus::TooLarge:
        respondControlError(exchange, 413, QStringLiteral("the body is larger than %1 bytes").arg(limit));
        return std::nullopt;
    case Exchange::BodyStatus::Interrupted:
        // The connection broke; nobody reads an answer.
        return std::nullopt;
    }
    if (body.find_first_not_of(" \t\r\n") == std::string::npos)
        return QJsonObject();
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError) {
        respondControlError(exchange, 400, QStringLiteral("malformed JSON"));
        return std::nullopt;
    }
    if (!document.isObject()) {
        respondControlError(exchange, 400, QStringLiteral("the body must be a JSON object"));
        return std::nullopt;
    }
    return document.object();
}

std::optional<QJsonObject> readControlBody(Exchange& exchange, std::span<const ControlField> fields, size_t limit)
{
    std::optional<QJsonObject> body = readControlJson(exchange, limit);
    if (!body)
        return std::nullopt;
    const QString problem = checkControlFields(*body, fields);
    if (!problem.isEmpty()) {
        respondControlError(exchange, 400, problem);
        return std::nullopt;
    }
    return body;
}

} // namespace tarnwick::fakecloud
