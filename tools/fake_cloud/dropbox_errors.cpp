#include "tools/fake_cloud/dropbox_errors.h"

#include "tools/fake_cloud/exchange.h"

namespace tarnwick::fakecloud::dropboxErrors {

namespace {

const QString tagKey = QStringLiteral(".tag");

QString statusText(int status)
{
    switch (status) {
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return QStringLiteral("Error %1").arg(status);
    }
}

void respondError(Exchange& exchange, int status, const QJsonObject& error, const QString& userMessage = {})
{
    QJsonObject body { { QStringLiteral("error_summary"), summaryOf(error) }, { QStringLiteral("error"), error } };
    if (!userMessage.isEmpty())
        body.insert(QStringLiteral("user_message"),
            QJsonObject {
                { QStringLiteral("text"), userMessage }, { QStringLiteral("locale"), QStringLiteral("en") } });
    exchange.respondJson(status, body);
}

QStringList tagsOf(const std::string& reason, const QString& fallback)
{
    const QStringList tags = QString::fromStdString(reason).split(u'/', Qt::SkipEmptyParts);
    return tags.isEmpty() ? QStringList { fallback } : tags;
}

} // namespace

void badRequest(Exchange& exchange, const QString& detail)
{
    const QString route = QString::fromStdString(exchange.path()).section(u'/', 2);
    exchange.respond(400,
        QStringLiteral("Error in call to API function \"%1\": %2").arg(route, detail).toUtf8().toStdString(),
        "text/plain; charset=utf-8");
}

QJsonObject tagged(const QStringList& tags, const QJsonObject& leaf)
{
    if (tags.isEmpty())
        return leaf;
    QJsonObject value = leaf;
    value.insert(tagKey, tags.last());
    for (qsizetype i = tags.size() - 2; i >= 0; --i)
        value = QJsonObject { { tagKey, tags[i] }, { tags[i], value } };
    return value;
}

QString summaryOf(const QJsonObject& error)
{
    QStringList tags;
    QJsonObject current = error;
    for (int depth = 0; depth < 16 && current.contains(tagKey); ++depth) {
        const QString tag = current.value(tagKey).toString();
        tags.append(tag);
        // A member's value sits under its own tag; a struct value (such as the reason of a failed upload) is
        // flattened into the object, and its own union is one of the fields.
        QJsonObject next = current.value(tag).toObject();
        if (next.isEmpty()) {
            for (auto it = current.begin(); it != current.end(); ++it) {
                if (it.key() != tagKey && it.value().toObject().contains(tagKey)) {
                    next = it.value().toObject();
                    break;
                }
            }
        }
        current = next;
    }
    return tags.join(u'/') + QStringLiteral("/...");
}

void routeError(Exchange& exchange, const QJsonObject& error)
{
    respondError(exchange, 409, error);
}

void authError(Exchange& exchange, const QString& tag, const QJsonObject& extra)
{
    respondError(exchange, 401, tagged({ tag }, extra));
}

void writeFault(Exchange& exchange, int status, const std::string& reason, const std::string& message)
{
    const QString text = QString::fromStdString(message);
    switch (status) {
    case 400:
        badRequest(exchange, text.isEmpty() ? QStringLiteral("Injected failure") : text);
        return;
    case 401:
        respondError(exchange, status, tagged(tagsOf(reason, QStringLiteral("invalid_access_token"))), text);
        return;
    case 403:
        respondError(exchange, status, tagged(tagsOf(reason, QStringLiteral("no_permission"))), text);
        return;
    case 409:
        respondError(exchange, status, tagged(tagsOf(reason, QStringLiteral("other"))), text);
        return;
    case 429: {
        const QJsonObject error { { QStringLiteral("reason"),
            tagged(tagsOf(reason, QStringLiteral("too_many_requests"))) } };
        exchange.respondJson(status,
            { { QStringLiteral("error_summary"), summaryOf(error.value(QStringLiteral("reason")).toObject()) },
                { QStringLiteral("error"), error } });
        return;
    }
    default:
        exchange.respond(
            status, (text.isEmpty() ? statusText(status) : text).toUtf8().toStdString(), "text/plain; charset=utf-8");
        return;
    }
}

} // namespace tarnwick::fakecloud::dropboxErrors
