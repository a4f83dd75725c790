#include "tools/fake_cloud/form_body.h"

#include <QUrl>

namespace tarnwick::fakecloud {

QMap<QString, QString> decodeForm(const QByteArray& body)
{
    QMap<QString, QString> form;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        QByteArray key = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        form.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return form;
}

std::optional<QMap<QString, QString>> readForm(Exchange& exchange)
{
    const std::string contentType = exchange.header("Content-Type");
    std::string body;
    const Exchange::BodyStatus status = exchange.readBody(body, 1024 * 1024);
    if (status != Exchange::BodyStatus::Complete
        || contentType.find("application/x-www-form-urlencoded") == std::string::npos)
        return std::nullopt;
    return decodeForm(QByteArray::fromStdString(body));
}

std::optional<QMap<QString, QString>> readQueryAndForm(Exchange& exchange)
{
    const std::string contentType = exchange.header("Content-Type");
    std::string body;
    if (exchange.readBody(body, 1024 * 1024) != Exchange::BodyStatus::Complete)
        return std::nullopt;
    QMap<QString, QString> parameters = exchange.params();
    if (body.empty())
        return parameters;
    if (contentType.find("application/x-www-form-urlencoded") == std::string::npos)
        return std::nullopt;
    parameters.insert(decodeForm(QByteArray::fromStdString(body)));
    return parameters;
}

} // namespace tarnwick::fakecloud
