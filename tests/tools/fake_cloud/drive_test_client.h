#pragma once

#include "tests/support/fake_cloud_process.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace tarnwick::test {

using Query = QList<QPair<QString, QString>>;

// Raw Drive v3 requests with a bearer token against the fake's plain-HTTP Drive host, so that tests see exactly
// what goes over the wire.
class DriveTestClient {
public:
    DriveTestClient(const FakeCloudProcess& cloud, QString token)
        : m_cloud(cloud)
        , m_token(std::move(token))
    {
    }

    static QString encode(const Query& query);

    FakeCloudProcess::Reply send(const QByteArray& method, const QString& path, const Query& query = {},
        const QByteArray& body = {}, QMap<QString, QString> headers = {}) const;
    FakeCloudProcess::Reply get(const QString& path, const Query& query = {}) const { return send("GET", path, query); }
    FakeCloudProcess::Reply sendJson(
        const QByteArray& method, const QString& path, const QJsonObject& body, const Query& query = {}) const;

    // Opens a resumable session (a new file, or a new revision of `fileId`); returns the session's path and query.
    QString startUpload(const QJsonObject& metadata, qint64 total, const QString& fileId = {}) const;
    FakeCloudProcess::Reply putChunk(const QString& session, const QByteArray& bytes, qint64 first, qint64 total) const;
    FakeCloudProcess::Reply queryStatus(const QString& session, qint64 total) const;
    // A whole upload in chunks of `chunkSize`; returns the final reply.
    FakeCloudProcess::Reply upload(
        const QJsonObject& metadata, const QByteArray& content, qint64 chunkSize, const QString& fileId = {}) const;

    const QString& token() const { return m_token; }

private:
    const FakeCloudProcess& m_cloud;
    QString m_token;
};

// Deterministic bytes for upload content.
QByteArray testBytes(qint64 size, int seed = 1);
QString md5Hex(const QByteArray& bytes);
// The S256 code challenge of a PKCE code verifier (RFC 7636).
QString pkceChallenge(const QString& verifier);

} // namespace tarnwick::test
