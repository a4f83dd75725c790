#include "drive_test_client.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QUrl>

namespace tarnwick::test {

QString DriveTestClient::encode(const Query& query)
{
    QStringList pairs;
    for (const auto& [key, value] : query)
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value)));
    return pairs.isEmpty() ? QString() : u'?' + pairs.join(u'&');
}

FakeCloudProcess::Reply DriveTestClient::send(const QByteArray& method, const QString& path, const Query& query,
    const QByteArray& body, QMap<QString, QString> headers) const
{
    if (!m_token.isEmpty())
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_token);
    return m_cloud.request(QStringLiteral("googleapis"), method, path + encode(query), body, headers);
}

FakeCloudProcess::Reply DriveTestClient::sendJson(
    const QByteArray& method, const QString& path, const QJsonObject& body, const Query& query) const
{
    return send(method, path, query, QJsonDocument(body).toJson(QJsonDocument::Compact),
        { { QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8") } });
}

QString DriveTestClient::startUpload(const QJsonObject& metadata, qint64 total, const QString& fileId) const
{
    const QString path = fileId.isEmpty() ? QStringLiteral("/upload/drive/v3/files")
                                          : QStringLiteral("/upload/drive/v3/files/") + fileId;
    const FakeCloudProcess::Reply reply = send(fileId.isEmpty() ? "POST" : "PATCH", path,
        { { QStringLiteral("uploadType"), QStringLiteral("resumable") } },
        QJsonDocument(metadata).toJson(QJsonDocument::Compact),
        { { QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8") },
            { QStringLiteral("X-Upload-Content-Length"), QString::number(total) },
            { QStringLiteral("X-Upload-Content-Type"), QStringLiteral("application/octet-stream") } });
    if (reply.status != 200)
        return {};
    const QUrl location(reply.headers.value(QStringLiteral("location")));
    return location.path() + u'?' + location.query(QUrl::FullyEncoded);
}

FakeCloudProcess::Reply DriveTestClient::putChunk(
    const QString& session, const QByteArray& bytes, qint64 first, qint64 total) const
{
    return m_cloud.request(QStringLiteral("googleapis"), "PUT", session, bytes,
        { { QStringLiteral("Content-Range"),
              QStringLiteral("bytes %1-%2/%3").arg(first).arg(first + bytes.size() - 1).arg(total) },
            { QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream") } });
}

FakeCloudProcess::Reply DriveTestClient::queryStatus(const QString& session, qint64 total) const
{
    return m_cloud.request(QStringLiteral("googleapis"), "PUT", session, {},
        { { QStringLiteral("Content-Range"), QStringLiteral("bytes */%1").arg(total) } });
}

FakeCloudProcess::Reply DriveTestClient::upload(
    const QJsonObject& metadata, const QByteArray& content, qint64 chunkSize, const QString& fileId) const
{
    const QString session = startUpload(metadata, content.size(), fileId);
    FakeCloudProcess::Reply reply;
    for (qint64 offset = 0; offset < content.size(); offset += chunkSize) {
        reply = putChunk(session, content.mid(offset, chunkSize), offset, content.size());
        if (reply.status != 308)
            return reply;
    }
    return reply;
}

QByteArray testBytes(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ static_cast<quint32>(seed);
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString pkceChallenge(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace tarnwick::test
