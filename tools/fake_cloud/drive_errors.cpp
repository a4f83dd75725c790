#include "tools/fake_cloud/drive_errors.h"

#include "tools/fake_cloud/exchange.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarnwick::fakecloud::driveErrors {

namespace {

QString defaultReason(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("badRequest");
    case 401:
        return QStringLiteral("authError");
    case 403:
        return QStringLiteral("forbidden");
    case 404:
        return QStringLiteral("notFound");
    case 429:
        return QStringLiteral("rateLimitExceeded");
    default:
        return status >= 500 ? QStringLiteral("backendError") : QStringLiteral("badRequest");
    }
}

QString defaultMessage(const QString& reason, int status)
{
    if (reason == QLatin1String("rateLimitExceeded"))
        return QStringLiteral("Rate Limit Exceeded");
    if (reason == QLatin1String("userRateLimitExceeded"))
        return QStringLiteral("User Rate Limit Exceeded");
    if (reason == QLatin1String("storageQuotaExceeded"))
        return QStringLiteral("The user's Drive storage quota has been exceeded.");
    if (reason == QLatin1String("insufficientPermissions"))
        return QStringLiteral("Request had insufficient authentication scopes.");
    if (reason == QLatin1String("notFound"))
        return QStringLiteral("File not found.");
    if (reason == QLatin1String("backendError"))
        return QStringLiteral("Backend Error");
    return QStringLiteral("HTTP %1").arg(status);
}

QString domainFor(const QString& reason)
{
    if (reason == QLatin1String("rateLimitExceeded") || reason == QLatin1String("userRateLimitExceeded")
        || reason == QLatin1String("dailyLimitExceeded") || reason == QLatin1String("storageQuotaExceeded"))
        return QStringLiteral("usageLimits");
    return QStringLiteral("global");
}

} // namespace

void write(Exchange& exchange, int status, const QString& reason, const QString& message, const QString& location,
    const QString& locationType, const QString& domain)
{
    QJsonObject detail { { QStringLiteral("domain"), domain.isEmpty() ? domainFor(reason) : domain },
        { QStringLiteral("reason"), reason }, { QStringLiteral("message"), message } };
    if (!location.isEmpty()) {
        detail.insert(QStringLiteral("location"), location);
        detail.insert(QStringLiteral("locationType"), locationType);
    }
    exchange.respondJson(status,
        { { QStringLiteral("error"),
            QJsonObject { { QStringLiteral("errors"), QJsonArray { detail } }, { QStringLiteral("code"), status },
                { QStringLiteral("message"), message } } } });
}

void writeFault(Exchange& exchange, int status, const std::string& reason, const std::string& message)
{
    const QString chosen = reason.empty() ? defaultReason(status) : QString::fromStdString(reason);
    write(exchange, status, chosen, message.empty() ? defaultMessage(chosen, status) : QString::fromStdString(message));
    if (status == 401)
        exchange.setHeader(
            "WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
}

void notFound(Exchange& exchange, const QString& fileId)
{
    write(exchange, 404, QStringLiteral("notFound"), QStringLiteral("File not found: %1.").arg(fileId),
        QStringLiteral("fileId"), QStringLiteral("parameter"));
}

void revisionNotFound(Exchange& exchange, const QString& revisionId)
{
    write(exchange, 404, QStringLiteral("notFound"), QStringLiteral("Revision not found: %1.").arg(revisionId),
        QStringLiteral("revisionId"), QStringLiteral("parameter"));
}

void invalidValue(Exchange& exchange, const QString& parameter, const QString& message)
{
    write(exchange, 400, QStringLiteral("invalid"), message.isEmpty() ? QStringLiteral("Invalid Value") : message,
        parameter, QStringLiteral("parameter"));
}

void invalidFields(Exchange& exchange, const QString& field)
{
    write(exchange, 400, QStringLiteral("invalidParameter"), QStringLiteral("Invalid field selection %1").arg(field),
        QStringLiteral("fields"), QStringLiteral("parameter"));
}

void badRequest(Exchange& exchange, const QString& message)
{
    write(exchange, 400, QStringLiteral("badRequest"), message);
}

void parseError(Exchange& exchange)
{
    write(exchange, 400, QStringLiteral("parseError"), QStringLiteral("Parse Error"));
}

void fieldNotWritable(Exchange& exchange, const QString& message)
{
    write(exchange, 403, QStringLiteral("fieldNotWritable"),
        message.isEmpty() ? QStringLiteral("The resource body includes fields which are not directly writable.")
                          : message);
}

void missingCredentials(Exchange& exchange)
{
    write(exchange, 401, QStringLiteral("required"),
        QStringLiteral("Request is missing required authentication credential. Expected OAuth 2 access token, login "
                       "cookie or other valid authentication credential."),
        QStringLiteral("Authorization"), QStringLiteral("header"));
    exchange.setHeader("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
}

void invalidCredentials(Exchange& exchange)
{
    write(exchange, 401, QStringLiteral("authError"), QStringLiteral("Invalid Credentials"),
        QStringLiteral("Authorization"), QStringLiteral("header"));
    exchange.setHeader("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
}

void insufficientPermissions(Exchange& exchange)
{
    write(exchange, 403, QStringLiteral("insufficientPermissions"),
        QStringLiteral("Request had insufficient authentication scopes."));
    exchange.setHeader(
        "WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"insufficient_scope\"");
}

void storageQuotaExceeded(Exchange& exchange)
{
    write(exchange, 403, QStringLiteral("storageQuotaExceeded"),
        QStringLiteral("The user's Drive storage quota has been exceeded."));
}

} // namespace tarnwick::fakecloud::driveErrors
