#pragma once

#include "tests/support/fake_cloud_process.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tarnwick::test {

// Raw Dropbox API v2 requests with a bearer token against the fake's plain-HTTP Dropbox hosts, so that tests see
// exactly what goes over the wire.
class DropboxTestClient {
public:
    static inline const QStringList allScopes { QStringLiteral("account_info.read"),
        QStringLiteral("files.content.read"), QStringLiteral("files.content.write"),
        QStringLiteral("files.metadata.read"), QStringLiteral("files.metadata.write") };
    static constexpr qint64 block = 4 * 1024 * 1024;

    DropboxTestClient(const FakeCloudProcess& cloud, QString token)
        : m_cloud(cloud)
        , m_token(std::move(token))
    {
    }

    // An RPC route ("files/list_folder") with JSON arguments.
    FakeCloudProcess::Reply rpc(const QString& route, const QJsonObject& args) const;
    // A request to either API host as given, for requests that are not well-formed.
    FakeCloudProcess::Reply raw(const QString& host, const QByteArray& method, const QString& path,
        const QByteArray& body, QMap<QString, QString> headers) const;
    // A content route with its arguments in "Dropbox-API-Arg" (written with \u escapes) and `body` as content.
    FakeCloudProcess::Reply content(const QString& route, const QJsonObject& args, const QByteArray& body = {},
        QMap<QString, QString> headers = {}) const;

    FakeCloudProcess::Reply upload(const QString& path, const QByteArray& bytes, const QJsonValue& mode = {}) const;
    FakeCloudProcess::Reply download(const QString& path) const;
    // Starts a session; answers its id, or an empty text when the start was refused.
    QString startSession(bool concurrent) const;
    FakeCloudProcess::Reply append(const QString& session, qint64 offset, const QByteArray& bytes, bool close) const;
    FakeCloudProcess::Reply finish(const QString& session, qint64 offset, const QString& path) const;

    // The JSON of a route's arguments as a client must send it in a header: every character above 0x7E escaped.
    static QByteArray headerSafe(const QJsonObject& args);

private:
    const FakeCloudProcess& m_cloud;
    QString m_token;
};

// Dropbox's content hash, computed here from its definition: SHA-256 over the SHA-256 of every 4 MiB block.
QString dropboxContentHash(const QByteArray& bytes);
// The "error_summary" of a reply, and its tag chain without the "/..." ending.
QString errorSummary(const FakeCloudProcess::Reply& reply);
// The names of the entries of a listing or a "list_revisions" answer.
QStringList entryNames(const FakeCloudProcess::Reply& reply);

} // namespace tarnwick::test
