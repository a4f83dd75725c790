#include "box_test_client.h"

#include <QCryptographicHash>
#include <QJsonDocument>

#include <stdexcept>

namespace tarnwick::test {

Headers BoxTestClient::withToken(Headers headers) const
{
    if (!m_token.isEmpty())
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_token);
    return headers;
}

FakeCloudProcess::Reply BoxTestClient::api(
    const QByteArray& method, const QString& pathAndQuery, const QByteArray& body, Headers headers) const
{
    return m_cloud.request(apiHost, method, pathAndQuery, body, withToken(std::move(headers)));
}

FakeCloudProcess::Reply BoxTestClient::apiJson(
    const QByteArray& method, const QString& path, const QJsonObject& body) const
{
    return api(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact),
        { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } });
}

FakeCloudProcess::Reply BoxTestClient::upload(
    const QByteArray& method, const QString& pathAndQuery, const QByteArray& body, Headers headers) const
{
    return m_cloud.request(uploadHost, method, pathAndQuery, body, withToken(std::move(headers)));
}

QByteArray BoxTestClient::formData(
    const QJsonObject& attributes, const QByteArray& content, const QByteArray& boundary, bool fileFirst)
{
    const QByteArray attributesPart = "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"attributes\"\r\nContent-Type: application/json\r\n\r\n"
        + QJsonDocument(attributes).toJson(QJsonDocument::Compact) + "\r\n";
    const QByteArray filePart = "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload.bin\"\r\nContent-Type: "
          "application/octet-stream\r\n\r\n"
        + content + "\r\n";
    return (fileFirst ? filePart + attributesPart : attributesPart + filePart) + "--" + boundary + "--\r\n";
}

FakeCloudProcess::Reply BoxTestClient::uploadNewFile(
    const QString& parentId, const QString& name, const QByteArray& content, Headers headers) const
{
    const QByteArray boundary = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data; boundary=") + boundary);
    const QJsonObject attributes { { QStringLiteral("name"), name },
        { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), parentId } } } };
    return upload("POST", QStringLiteral("/api/2.0/files/content"), formData(attributes, content, boundary), headers);
}

FakeCloudProcess::Reply BoxTestClient::uploadNewVersion(
    const QString& fileId, const QByteArray& content, const QJsonObject& attributes, Headers headers) const
{
    const QByteArray boundary = "F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F";
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data; boundary=") + boundary);
    return upload("POST", QStringLiteral("/api/2.0/files/%1/content").arg(fileId),
        formData(attributes, content, boundary), headers);
}

FakeCloudProcess::Reply BoxTestClient::createSession(
    const QString& folderId, const QString& name, qint64 fileSize) const
{
    return upload("POST", QStringLiteral("/api/2.0/files/upload_sessions"),
        QJsonDocument(QJsonObject { { QStringLiteral("folder_id"), folderId }, { QStringLiteral("file_name"), name },
                          { QStringLiteral("file_size"), fileSize } })
            .toJson(QJsonDocument::Compact),
        { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } });
}

FakeCloudProcess::Reply BoxTestClient::putPart(
    const QString& sessionId, const QByteArray& bytes, qint64 offset, qint64 total, const QString& digest) const
{
    return upload("PUT", QStringLiteral("/api/2.0/files/upload_sessions/") + sessionId, bytes,
        { { QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream") },
            { QStringLiteral("Content-Range"),
                QStringLiteral("bytes %1-%2/%3").arg(offset).arg(offset + bytes.size() - 1).arg(total) },
            { QStringLiteral("Digest"), QStringLiteral("sha=") + (digest.isEmpty() ? sha1Base64(bytes) : digest) } });
}

FakeCloudProcess::Reply BoxTestClient::listParts(const QString& sessionId, qint64 offset, qint64 limit) const
{
    return upload("GET",
        QStringLiteral("/api/2.0/files/upload_sessions/%1/parts?offset=%2&limit=%3")
            .arg(sessionId)
            .arg(offset)
            .arg(limit));
}

FakeCloudProcess::Reply BoxTestClient::commit(
    const QString& sessionId, const QJsonArray& parts, const QByteArray& content) const
{
    return upload("POST", QStringLiteral("/api/2.0/files/upload_sessions/%1/commit").arg(sessionId),
        QJsonDocument(QJsonObject { { QStringLiteral("parts"), parts } }).toJson(QJsonDocument::Compact),
        { { QStringLiteral("Content-Type"), QStringLiteral("application/json") },
            { QStringLiteral("Digest"), QStringLiteral("sha=") + sha1Base64(content) } });
}

FakeCloudProcess::Reply BoxTestClient::uploadInSession(
    const QString& folderId, const QString& name, const QByteArray& content) const
{
    const FakeCloudProcess::Reply created = createSession(folderId, name, content.size());
    if (created.status != 201)
        return created;
    const QString sessionId = created.json().value(QStringLiteral("id")).toString();
    const qint64 partSize = created.json().value(QStringLiteral("part_size")).toInteger();
    QJsonArray parts;
    for (qint64 offset = 0; offset < content.size(); offset += partSize) {
        const FakeCloudProcess::Reply part = putPart(sessionId, content.mid(offset, partSize), offset, content.size());
        if (part.status != 200)
            return part;
        parts.append(part.json().value(QStringLiteral("part")));
    }
    return commit(sessionId, parts, content);
}

QString sha1Base64(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toBase64());
}

QString sha1Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

QJsonArray seedBox(FakeCloudProcess& cloud, const QString& account, const QString& parent, const QJsonArray& items)
{
    const FakeCloudProcess::Reply reply = cloud.control("POST", QStringLiteral("/box/accounts/%1/items").arg(account),
        { { QStringLiteral("parent"), parent }, { QStringLiteral("items"), items } });
    if (reply.status != 200)
        throw std::runtime_error("the fake cloud refused the Box items: " + reply.body.toStdString());
    return reply.json().value(QStringLiteral("items")).toArray();
}

void setBoxSettings(FakeCloudProcess& cloud, const QJsonObject& settings)
{
    const FakeCloudProcess::Reply reply = cloud.control("PUT", QStringLiteral("/box/settings"), settings);
    if (reply.status != 200)
        throw std::runtime_error("the fake cloud refused the Box settings: " + reply.body.toStdString());
}

QString uploadedId(const FakeCloudProcess::Reply& reply)
{
    return reply.json()
        .value(QStringLiteral("entries"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("id"))
        .toString();
}

} // namespace tarnwick::test
