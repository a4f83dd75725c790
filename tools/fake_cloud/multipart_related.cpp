#include "tools/fake_cloud/multipart_related.h"

namespace tarnwick::fakecloud {

std::optional<QByteArray> multipartBoundary(const QString& contentType, QLatin1StringView mediaType)
{
    const QStringList parameters = contentType.split(u';');
    if (parameters.isEmpty() || parameters.first().trimmed().compare(mediaType, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    for (qsizetype i = 1; i < parameters.size(); ++i) {
        const QString parameter = parameters[i].trimmed();
        if (!parameter.startsWith(QLatin1String("boundary="), Qt::CaseInsensitive))
            continue;
        QString value = parameter.mid(9);
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (value.isEmpty())
            return std::nullopt;
        return value.toLatin1();
    }
    return std::nullopt;
}

std::optional<QList<MimePart>> parseMultipart(const QByteArray& body, const QByteArray& boundary)
{
    const QByteArray delimiter = "--" + boundary;
    qsizetype position = body.indexOf(delimiter);
    if (position < 0)
        return std::nullopt;
    QList<MimePart> parts;
    for (;;) {
        position += delimiter.size();
        if (body.mid(position, 2) == "--")
            return parts; // closing delimiter
        if (body.mid(position, 2) != "\r\n")
            return std::nullopt;
        position += 2;
        // A part without headers starts with the blank line at once.
        const qsizetype headersEnd
            = body.mid(position, 2) == "\r\n" ? position - 2 : body.indexOf("\r\n\r\n", position);
        if (headersEnd < 0)
            return std::nullopt;
        MimePart part;
        for (const QByteArray& line : body.mid(position, std::max<qsizetype>(0, headersEnd - position)).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon > 0)
                part.headers.insert(QString::fromLatin1(trimmed.left(colon)).toLower(),
                    QString::fromUtf8(trimmed.mid(colon + 1).trimmed()));
        }
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), headersEnd + 4);
        if (next < 0)
            return std::nullopt;
        part.body = body.mid(headersEnd + 4, next - (headersEnd + 4));
        parts.append(part);
        position = next + 2;
    }
}

} // namespace tarnwick::fakecloud
