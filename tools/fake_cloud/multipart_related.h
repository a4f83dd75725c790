#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwick::fakecloud {

// One part of a multipart/related body (RFC 2387), as Drive's multipart upload takes it (the JSON metadata first,
// the media second), or of a multipart/form-data body (RFC 7578), as Box's uploads send it.
struct MimePart {
    QMap<QString, QString> headers; // lower-case names
    QByteArray body;
};

// The boundary parameter of a Content-Type of the media type given (multipart/related, or multipart/form-data for
// Box's uploads); nullopt for any other type.
std::optional<QByteArray> multipartBoundary(
    const QString& contentType, QLatin1StringView mediaType = QLatin1StringView("multipart/related"));
// The parts between the boundary lines; nullopt when the body does not follow the format.
std::optional<QList<MimePart>> parseMultipart(const QByteArray& body, const QByteArray& boundary);

} // namespace tarnwick::fakecloud
