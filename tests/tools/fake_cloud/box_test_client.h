#pragma once

#include "tests/support/fake_cloud_process.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

namespace tarnwick::test {

using Headers = QMap<QString, QString>;

// Raw Box 2.0 requests with a bearer token against the fake's plain-HTTP Box hosts, so that tests see exactly what
// goes over the wire.
class BoxTestClient {
public:
    static inline const QString apiHost = QStringLiteral("box-api");
    static inline const QString uploadHost = QStringLiteral("box-upload");

    BoxTestClient(const FakeCloudProcess& cloud, QString token)
        : m_cloud(cloud)
        , m_token(std::move(token))
    {
    }

    FakeCloudProcess::Reply api(
        const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {}, Headers headers = {}) const;
    FakeCloudProcess::Reply apiJson(const QByteArray& method, const QString& path, const QJsonObject& body) const;
    FakeCloudProcess::Reply upload(
        const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {}, Headers headers = {}) const;

    // A multipart/form-data body with the attributes part and the file part, in that order unless `fileFirst`.
    static QByteArray formData(
        const QJsonObject& attributes, const QByteArray& content, const QByteArray& boundary, bool fileFirst = false);
    FakeCloudProcess::Reply uploadNewFile(
        const QString& parentId, const QString& name, const QByteArray& content, Headers headers = {}) const;
    FakeCloudProcess::Reply uploadNewVersion(const QString& fileId, const QByteArray& content,
        const QJsonObject& attributes = {}, Headers headers = {}) const;

    FakeCloudProcess::Reply createSession(const QString& folderId, const QString& name, qint64 fileSize) const;
    FakeCloudProcess::Reply putPart(const QString& sessionId, const QByteArray& bytes, qint64 offset, qint64 total,
        const QString& digest = {}) const;
    FakeCloudProcess::Reply listParts(const QString& sessionId, qint64 offset = 0, qint64 limit = 1000) const;
    FakeCloudProcess::Reply commit(const QString& sessionId, const QJsonArray& parts, const QByteArray& content) const;
    // A whole session upload in parts of the session's part size; returns the commit's reply.
    FakeCloudProcess::Reply uploadInSession(
        const QString& folderId, const QString& name, const QByteArray& content) const;

private:
    Headers withToken(Headers headers) const;

    const FakeCloudProcess& m_cloud;
    QString m_token;
};

QString sha1Base64(const QByteArray& bytes);
QString sha1Hex(const QByteArray& bytes);
// Seeds Box items under `parent` ("0" or a folder id); returns the created items.
QJsonArray seedBox(FakeCloudProcess& cloud, const QString& account, const QString& parent, const QJsonArray& items);
// Sets the fake's Box settings (part size, minimum session size, 202 answers…).
void setBoxSettings(FakeCloudProcess& cloud, const QJsonObject& settings);
// The id of the single entry of a 201 upload or commit answer.
QString uploadedId(const FakeCloudProcess::Reply& reply);

} // namespace tarnwick::test
