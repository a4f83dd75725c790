#include "tools/fake_cloud/json_body.h"

#include <QJsonDocument>

namespace tarnwick::fakecloud {

std::optional<QJsonObject> readJsonObject(Exchange& exchange, size_t limit)
{
    std::string body;
    if (exchange.readBody(body, limit) != Exchange::BodyStatus::Complete)
        return std::nullopt;
    if (body.find_first_not_of(" \t\r\n") == std::string::npos)
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

void respondControlError(Exchange& exchange, int status, const QString& message)
{
    exchange.respondJson(status,
        { { QStringLiteral("error"),
            QJsonObject { { QStringLiteral("code"), status }, { QStringLiteral("message"), message } } } });
}

} // namespace tarnwick::fakecloud
