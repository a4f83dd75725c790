#include "tools/fake_cloud/box_errors.h"

#include "tools/fake_cloud/exchange.h"
#include "tools/fake_cloud/ids.h"

namespace tarnwick::fakecloud::box {

namespace {

QString defaultCode(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("bad_request");
    case 401:
        return QStringLiteral("unauthorized");
    case 403:
        return QStringLiteral("forbidden");
    case 404:
        return QStringLiteral("not_found");
    case 405:
        return QStringLiteral("method_not_allowed");
    case 409:
        return QStringLiteral("conflict");
    case 412:
        return QStringLiteral("precondition_failed");
    case 429:
        return QStringLiteral("rate_limit_exceeded");
    case 503:
        return QStringLiteral("unavailable");
    default:
        return status >= 500 ? QStringLiteral("internal_server_error") : QStringLiteral("bad_request");
    }
}

QString defaultMessage(int status)
{
    switch (status) {
    case 401:
        return QStringLiteral("Unauthorized");
    case 404:
        return QStringLiteral("Not Found");
    case 429:
        return QStringLiteral("Request rate limit exceeded, please try again later");
    case 503:
        return QStringLiteral("Unavailable");
    default:
        return status >= 500 ? QStringLiteral("Internal Server Error") : QStringLiteral("HTTP %1").arg(status);
    }
}

} // namespace

void Problem::report(Exchange& exchange) const
{
    writeError(exchange, status, code, message, contextInfo);
}

void writeError(
    Exchange& exchange, int status, const QString& code, const QString& message, const QJsonObject& contextInfo)
{
    QJsonObject body { { QStringLiteral("type"), QStringLiteral("error") }, { QStringLiteral("status"), status },
        { QStringLiteral("code"), code }, { QStringLiteral("message"), message },
        { QStringLiteral("help_url"), QStringLiteral("http://developers.box.com/docs/#errors") },
        { QStringLiteral("request_id"), randomHex(8) } };
    if (!contextInfo.isEmpty())
        body.insert(QStringLiteral("context_info"), contextInfo);
    exchange.respondJson(status, body);
}

void writeFault(Exchange& exchange, int status, const std::string& reason, const std::string& message)
{
    writeError(exchange, status, reason.empty() ? defaultCode(status) : QString::fromStdString(reason),
        message.empty() ? defaultMessage(status) : QString::fromStdString(message));
    if (status == 401)
        exchange.setHeader("WWW-Authenticate", "Bearer realm=\"Service\", error=\"invalid_token\"");
}

void writeUnauthorized(Exchange& exchange)
{
    writeError(exchange, 401, QStringLiteral("unauthorized"), QStringLiteral("Unauthorized"));
    exchange.setHeader("WWW-Authenticate",
        "Bearer realm=\"Service\", error=\"invalid_token\", error_description=\"The access token provided is "
        "invalid.\"");
}

Problem notFound(const QString& message)
{
    return { 404, QStringLiteral("not_found"), message, {} };
}

Problem badRequest(const QString& message, const QString& code)
{
    return { 400, code, message, {} };
}

Problem itemNameInUse(const QJsonValue& conflicts)
{
    return { 409, QStringLiteral("item_name_in_use"), QStringLiteral("Item with the same name already exists"),
        { { QStringLiteral("conflicts"), conflicts } } };
}

Problem storageLimitExceeded()
{
    return { 403, QStringLiteral("storage_limit_exceeded"), QStringLiteral("Account storage limit reached"), {} };
}

Problem preconditionFailed()
{
    return { 412, QStringLiteral("precondition_failed"),
        QStringLiteral("The resource has been modified. Please "
                       "retrieve the resource again and retry"),
        {} };
}

Problem accessDenied()
{
    return { 403, QStringLiteral("access_denied_insufficient_permissions"),
        QStringLiteral("Access denied - "
                       "insufficient permission"),
        {} };
}

} // namespace tarnwick::fakecloud::box
