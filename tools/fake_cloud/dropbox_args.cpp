#include "tools/fake_cloud/dropbox_args.h"

#include "tools/fake_cloud/dropbox_errors.h"
#include "tools/fake_cloud/exchange.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace tarnwick::fakecloud {

namespace {

constexpr double largestExactInteger = 9007199254740992.0;

QString jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return std::trunc(value.toDouble()) == value.toDouble() ? QStringLiteral("integer") : QStringLiteral("float");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("list");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

QString expectedName(DropboxArgType type)
{
    switch (type) {
    case DropboxArgType::String:
        return QStringLiteral("string");
    case DropboxArgType::Boolean:
        return QStringLiteral("boolean");
    case DropboxArgType::Integer:
        return QStringLiteral("integer");
    case DropboxArgType::Object:
        return QStringLiteral("object");
    case DropboxArgType::List:
        return QStringLiteral("list");
    case DropboxArgType::Union:
        return QStringLiteral("string or object with \".tag\"");
    }
    return {};
}

bool hasType(const QJsonValue& value, DropboxArgType type)
{
    switch (type) {
    case DropboxArgType::String:
        return value.isString();
    case DropboxArgType::Boolean:
        return value.isBool();
    case DropboxArgType::Integer: {
        const double number = value.toDouble(-1);
        return value.isDouble() && number >= 0 && std::trunc(number) == number && number <= largestExactInteger;
    }
    case DropboxArgType::Object:
        return value.isObject();
    case DropboxArgType::List:
        return value.isArray();
    case DropboxArgType::Union:
        return !unionTag(value).isEmpty();
    }
    return false;
}

bool isJsonMediaType(const std::string& contentType)
{
    const QString type = QString::fromStdString(contentType).section(u';', 0, 0).trimmed();
    return type.compare(QLatin1String("application/json"), Qt::CaseInsensitive) == 0
        || QString::fromStdString(contentType)
               .remove(u' ')
               .compare(QLatin1String("text/plain;charset=dropbox-cors-hack"), Qt::CaseInsensitive)
        == 0;
}

std::optional<QJsonObject> parseObject(const QByteArray& text)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QJsonObject> checked(
    Exchange& exchange, const QJsonObject& args, std::span<const DropboxArg> fields, const QString& where)
{
    const QString problem = checkDropboxArgs(args, fields);
    if (!problem.isEmpty()) {
        dropboxErrors::badRequest(exchange, where + QStringLiteral(": ") + problem);
        return std::nullopt;
    }
    return args;
}

} // namespace

QString unionTag(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    return value.toObject().value(QStringLiteral(".tag")).toString();
}

QString checkDropboxArgs(const QJsonObject& args, std::span<const DropboxArg> fields, const QString& prefix)
{
    for (auto it = args.begin(); it != args.end(); ++it) {
        const auto field = std::find_if(fields.begin(), fields.end(),
            [&](const DropboxArg& candidate) { return it.key() == QLatin1String(candidate.name); });
        if (field == fields.end())
            return QStringLiteral("%1unknown field '%2'").arg(prefix, it.key());
        if (it.value().isNull() && !field->required)
            continue;
        if (!hasType(it.value(), field->type))
            return QStringLiteral("%1%2: expected %3, got %4")
                .arg(prefix, it.key(), expectedName(field->type), jsonTypeName(it.value()));
    }
    for (const DropboxArg& field : fields) {
        if (field.required && !args.contains(QLatin1String(field.name)))
            return QStringLiteral("%1missing required field '%2'").arg(prefix, QLatin1String(field.name));
    }
    return {};
}

std::optional<QJsonObject> readRpcArgs(Exchange& exchange, std::span<const DropboxArg> fields)
{
    std::string body;
    if (exchange.readBody(body) != Exchange::BodyStatus::Complete) {
        dropboxErrors::badRequest(exchange, QStringLiteral("request body: could not read the whole body"));
        return std::nullopt;
    }
    const bool hasType = exchange.hasHeader("Content-Type") && !exchange.header("Content-Type").empty();
    // A route without arguments takes a request without any body at all.
    if (fields.empty() && body.empty() && !hasType)
        return QJsonObject();
    if (!hasType || !isJsonMediaType(exchange.header("Content-Type"))) {
        dropboxErrors::badRequest(exchange,
            QStringLiteral("Bad HTTP \"Content-Type\" header: \"%1\".  Expecting one of \"application/json\", "
                           "\"application/json; charset=utf-8\", \"text/plain; charset=dropbox-cors-hack\".")
                .arg(QString::fromStdString(exchange.header("Content-Type"))));
        return std::nullopt;
    }
    if (fields.empty() && QByteArray::fromStdString(body).trimmed() == "null")
        return QJsonObject();
    const std::optional<QJsonObject> args = parseObject(QByteArray::fromStdString(body));
    if (!args) {
        dropboxErrors::badRequest(exchange, QStringLiteral("request body: could not decode input as JSON"));
        return std::nullopt;
    }
    return checked(exchange, *args, fields, QStringLiteral("request body"));
}

QString contentArgsSource(const Exchange& exchange)
{
    return exchange.hasHeader("Dropbox-API-Arg") ? QStringLiteral("HTTP header \"Dropbox-API-Arg\"")
                                                 : QStringLiteral("URL parameter \"arg\"");
}

std::optional<QJsonObject> readContentArgs(Exchange& exchange, std::span<const DropboxArg> fields)
{
    const QString where = contentArgsSource(exchange);
    QByteArray text;
    if (exchange.hasHeader("Dropbox-API-Arg")) {
        text = QByteArray::fromStdString(exchange.header("Dropbox-API-Arg"));
        const bool headerSafe
            = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x7f; });
        if (!headerSafe) {
            dropboxErrors::badRequest(exchange,
                where
                    + QStringLiteral(": could not decode input as JSON (characters above 0x7E must be written as "
                                     "\\uXXXX escapes)"));
            return std::nullopt;
        }
    } else if (exchange.hasParam("arg")) {
        text = QByteArray::fromStdString(exchange.param("arg"));
    } else {
        dropboxErrors::badRequest(
            exchange, QStringLiteral("Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\"."));
        return std::nullopt;
    }
    const std::optional<QJsonObject> args = parseObject(text);
    if (!args) {
        dropboxErrors::badRequest(exchange, where + QStringLiteral(": could not decode input as JSON"));
        return std::nullopt;
    }
    return checked(exchange, *args, fields, where);
}

bool checkUploadContentType(Exchange& exchange)
{
    const std::string contentType = exchange.header("Content-Type");
    const QString type = QString::fromStdString(contentType).section(u';', 0, 0).trimmed();
    if (contentType.empty() || type.compare(QLatin1String("application/octet-stream"), Qt::CaseInsensitive) == 0
        || QString::fromStdString(contentType)
                .remove(u' ')
                .compare(QLatin1String("text/plain;charset=dropbox-cors-hack"), Qt::CaseInsensitive)
            == 0)
        return true;
    dropboxErrors::badRequest(exchange,
        QStringLiteral("Bad HTTP \"Content-Type\" header: \"%1\".  Expecting one of \"application/octet-stream\", "
                       "\"text/plain; charset=dropbox-cors-hack\".")
            .arg(QString::fromStdString(contentType)));
    return false;
}

std::string headerSafeJson(const QJsonObject& object)
{
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    std::string safe;
    safe.reserve(static_cast<size_t>(json.size()));
    // Outside strings JSON is plain ASCII, so escaping every wide character keeps the document valid; UTF-16 units
    // are exactly what \u escapes take (a surrogate pair for characters beyond the BMP).
    for (const QChar c : json) {
        const char16_t unit = c.unicode();
        if (unit < 0x7f) {
            safe.push_back(static_cast<char>(unit));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
            safe.append(escape);
        }
    }
    return safe;
}

} // namespace tarnwick::fakecloud
