#pragma once

#include "app/providers/google_drive/http_exchange.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// Reading the answers of Drive's upload endpoints: the "Range" of a 308, "Retry-After", the finished file's id, the
// reasons of an error body; and the MIME type an upload declares. None of these fails: they answer nothing, an
// empty list or the default type.
class DriveUploadReplies {
public:
    DriveUploadReplies() = delete;

    static inline const QString genericMimeType = QStringLiteral("application/octet-stream");

    // By the file name's extension, in any letter case: text, JSON, PNG, JPEG and PDF; anything else is generic.
    static QString mimeType(const QString& filePath);

    // The last byte index of "Range" ("bytes=0-524287" gives 524287); nothing without a readable number after the
    // first "-".
    static std::optional<qint64> rangeEnd(const HTTPHeaders& headers);

    // The seconds "Retry-After" asks for, as a number or an HTTP date (0 for a past date or a negative number);
    // nothing without a readable value.
    static std::optional<double> retryAfterDelay(const HTTPHeaders& headers);

    // The body as UTF-8 text; nothing for an empty body or invalid UTF-8.
    static std::optional<QString> bodyText(const QByteArray& body);

    // The text values under `key` of the objects of `objects`, in order.
    static QStringList stringValues(const QString& key, const QJsonArray& objects);

    // The "id" text of a JSON object body: what Drive answers once a file is complete.
    static std::optional<QString> fileID(const QByteArray& body);

    // The objects of "error"."errors" of a Drive error body; empty for any other body.
    static QJsonArray errorItems(const QByteArray& body);
    // The "reason" texts of those objects.
    static QStringList errorReasons(const QByteArray& body);

    // "HTTP 400 Bad Request", followed by the body's error message, reasons and locations when it has them.
    static QString badRequestDetail(const QByteArray& body);
};

} // namespace tarnwick
