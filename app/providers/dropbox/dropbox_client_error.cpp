#include "app/providers/dropbox/dropbox_client_error.h"

#include "app/services/errors/network_request_error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

namespace {

// The error summary of a JSON error body: "error_summary", else the tag of the error (or of its reason).
QString summaryOf(const QByteArray& body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QString summary = object.value(QStringLiteral("error_summary")).toString();
    if (!summary.isEmpty())
        return summary;
    const QJsonObject error = object.value(QStringLiteral("error")).toObject();
    const QString reason = error.value(QStringLiteral("reason")).toObject().value(QStringLiteral(".tag")).toString();
    return reason.isEmpty() ? error.value(QStringLiteral(".tag")).toString() : reason;
}

// A summary as people read it: Dropbox ends its chains with "/" and a run of dots.
QString readable(QString summary)
{
    while (summary.endsWith(u'.') || summary.endsWith(u'/'))
        summary.chop(1);
    return summary;
}

// The first line of a plain-text answer, kept short.
QString firstLine(const QByteArray& body)
{
    QString text = QString::fromUtf8(body).section(u'\n', 0, 0).trimmed();
    if (text.size() > 300)
        text = text.left(300) + QStringLiteral("…");
    return text;
}

} // namespace

DropboxClientError::DropboxClientError(Kind kind, QString route, std::optional<int> status, QString summary,
    QString description, QString detail, std::optional<double> retryAfter, std::exception_ptr underlying)
    : Error(QString::fromLatin1(domainName), static_cast<int>(kind), std::move(description), std::move(underlying),
        status ? QVariantMap { { QStringLiteral("httpStatus"), *status } } : QVariantMap())
    , m_kind(kind)
    , m_route(std::move(route))
    , m_status(status)
    , m_summary(std::move(summary))
    , m_detail(std::move(detail))
    , m_retryAfter(retryAfter)
{
}

DropboxClientError DropboxClientError::fromAnswer(
    const QString& route, int status, const QByteArray& body, std::optional<double> retryAfter)
{
    const QString summary = summaryOf(body);
    const QString said = summary.isEmpty() ? firstLine(body) : summary;
    const QString detail
        = route + QStringLiteral(": HTTP ") + QString::number(status) + (said.isEmpty() ? QString() : u' ' + said);
    const QString shown = readable(said);
    Kind kind = Kind::http;
    QString description;
    if (status == 400) {
        kind = Kind::badInput;
        description = QStringLiteral("Dropbox could not read the request to %1: %2").arg(route, shown);
    } else if (status == 401) {
        kind = Kind::auth;
        description = QStringLiteral("Dropbox did not accept the access token (%1)").arg(shown);
    } else if (status == 403) {
        kind = Kind::access;
        description = QStringLiteral("Dropbox denied access to %1 (%2)").arg(route, shown);
    } else if (status == 409) {
        kind = Kind::route;
        description = QStringLiteral("Dropbox could not do %1: %2").arg(route, shown);
    } else if (status == 429) {
        kind = Kind::rateLimit;
        description = QStringLiteral("Dropbox asks to slow down (%1)")
                          .arg(shown.isEmpty() ? QStringLiteral("HTTP 429") : shown);
    } else if (status >= 500 && status <= 599) {
        kind = Kind::internalServerError;
        description = QStringLiteral("Dropbox had a server error (HTTP %1) in %2").arg(status).arg(route);
    } else {
        description = QStringLiteral("Dropbox answered %1 with HTTP %2").arg(route).arg(status);
    }
    return DropboxClientError(kind, route, status, summary, description, detail, retryAfter, nullptr);
}

DropboxClientError DropboxClientError::transport(const QString& route, const NetworkRequestError& underlying)
{
    return DropboxClientError(Kind::client, route, std::nullopt, QString(),
        QStringLiteral("Could not reach Dropbox for %1: %2").arg(route, underlying.description()),
        route + QStringLiteral(": no answer (") + underlying.description() + u')', std::nullopt,
        std::make_exception_ptr(underlying));
}

DropboxClientError DropboxClientError::unusable(const QString& route, const QString& what)
{
    return DropboxClientError(Kind::client, route, std::nullopt, QString(),
        QStringLiteral("Dropbox request %1 failed: %2").arg(route, what), route + QStringLiteral(": ") + what,
        std::nullopt, nullptr);
}

bool DropboxClientError::isUnusableSession() const
{
    if (m_kind != Kind::route)
        return false;
    // An append names the lookup failure directly ("not_found/…"), a finish under "lookup_failed/".
    const QString first = m_summary.section(u'/', 0, 0);
    static const QStringList lookupFailures { QStringLiteral("lookup_failed"), QStringLiteral("not_found"),
        QStringLiteral("closed"), QStringLiteral("not_closed"), QStringLiteral("incorrect_offset"),
        QStringLiteral("too_large") };
    return lookupFailures.contains(first) || first.startsWith(QLatin1String("concurrent_session_"));
}

} // namespace tarnwick
