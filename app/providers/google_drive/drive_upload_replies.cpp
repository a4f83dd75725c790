#include "app/providers/google_drive/drive_upload_replies.h"

#include "core/clock.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>

namespace tarnwick {

namespace {

std::optional<QJsonObject> errorObject(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!document.isObject() || !error.isObject())
        return std::nullopt;
    return error.toObject();
}

} // namespace

QString DriveUploadReplies::mimeType(const QString& filePath)
{
    QString extension = QFileInfo(filePath).suffix().toLower();
    const QStringList pieces = extension.split(u'?', Qt::SkipEmptyParts);
    extension = pieces.isEmpty() ? QString() : pieces.first();
    if (extension == u"txt")
        return QStringLiteral("text/plain");
    if (extension == u"json")
        return QStringLiteral("application/json");
    if (extension == u"png")
        return QStringLiteral("image/png");
    if (extension == u"jpg" || extension == u"jpeg")
        return QStringLiteral("image/jpeg");
    if (extension == u"pdf")
        return QStringLiteral("application/pdf");
    return genericMimeType;
}

std::optional<qint64> DriveUploadReplies::rangeEnd(const HTTPHeaders& headers)
{
    std::optional<QString> value = HTTPParsing::header(headers, QStringLiteral("Range"));
    if (!value)
        return std::nullopt;
    QString text = *value;
    text.remove(QStringLiteral("bytes="));
    const qsizetype dash = text.indexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    const QString number = text.mid(dash + 1);
    // Digits only, with an optional sign: no blanks, no fraction.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(number).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 end = number.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return end;
}

std::optional<double> DriveUploadReplies::retryAfterDelay(const HTTPHeaders& headers)
{
    const std::optional<double> seconds = HTTPParsing::retryAfter(headers, Clock::shared().now());
    if (!seconds)
        return std::nullopt;
    if (std::isnan(*seconds) || *seconds < 0)
        return 0.0;
    return *seconds;
}

std::optional<QString> DriveUploadReplies::bodyText(const QByteArray& body)
{
    if (body.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QStringList DriveUploadReplies::stringValues(const QString& key, const QJsonArray& objects)
{
    QStringList values;
    for (const QJsonValue& entry : objects) {
        const QJsonValue value = entry.toObject().value(key);
        if (value.isString())
            values.append(value.toString());
    }
    return values;
}

std::optional<QString> DriveUploadReplies::fileID(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue id = document.object().value(QStringLiteral("id"));
    if (!document.isObject() || !id.isString())
        return std::nullopt;
    return id.toString();
}

QJsonArray DriveUploadReplies::errorItems(const QByteArray& body)
{
    const std::optional<QJsonObject> error = errorObject(body);
    if (!error)
        return {};
    QJsonArray items;
    for (const QJsonValue& entry : error->value(QStringLiteral("errors")).toArray()) {
        if (entry.isObject())
            items.append(entry);
    }
    return items;
}

QStringList DriveUploadReplies::errorReasons(const QByteArray& body)
{
    return stringValues(QStringLiteral("reason"), errorItems(body));
}

QString DriveUploadReplies::badRequestDetail(const QByteArray& body)
{
    QString detail = QStringLiteral("HTTP 400 Bad Request");
    const std::optional<QJsonObject> error = errorObject(body);
    if (!error)
        return detail;
    const QJsonValue message = error->value(QStringLiteral("message"));
    if (message.isString())
        detail += QStringLiteral(": ") + message.toString();
    const QJsonArray items = errorItems(body);
    const QStringList reasons = errorReasons(body);
    if (!reasons.isEmpty())
        detail += QStringLiteral(" (reasons: ") + reasons.join(QStringLiteral(", ")) + u')';
    const QStringList locations = stringValues(QStringLiteral("location"), items);
    if (!locations.isEmpty())
        detail += QStringLiteral(" [locations: ") + locations.join(QStringLiteral(", ")) + u']';
    return detail;
}

} // namespace tarnwick
