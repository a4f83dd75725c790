#include "dropbox_test_client.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace tarnwick::test {

FakeCloudProcess::Reply DropboxTestClient::raw(const QString& host, const QByteArray& method, const QString& path,
    const QByteArray& body, QMap<QString, QString> headers) const
{
    if (!m_token.isEmpty() && !headers.contains(QStringLiteral("Authorization")))
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_token);
    return m_cloud.request(host, method, path, body, headers);
}

FakeCloudProcess::Reply DropboxTestClient::rpc(const QString& route, const QJsonObject& args) const
{
    return raw(QStringLiteral("dropbox-api"), "POST", QStringLiteral("/2/") + route,
        QJsonDocument(args).toJson(QJsonDocument::Compact),
        { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } });
}

QByteArray DropboxTestClient::headerSafe(const QJsonObject& args)
{
    const QString json = QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    QByteArray safe;
    for (const QChar c : json) {
        if (c.unicode() < 0x7f)
            safe.append(static_cast<char>(c.unicode()));
        else
            safe.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toLatin1());
    }
    return safe;
}

FakeCloudProcess::Reply DropboxTestClient::content(
    const QString& route, const QJsonObject& args, const QByteArray& body, QMap<QString, QString> headers) const
{
    headers.insert(QStringLiteral("Dropbox-API-Arg"), QString::fromLatin1(headerSafe(args)));
    // An empty Content-Type asks for none at all.
    if (!headers.contains(QStringLiteral("Content-Type")))
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream"));
    else if (headers.value(QStringLiteral("Content-Type")).isEmpty())
        headers.remove(QStringLiteral("Content-Type"));
    return raw(QStringLiteral("dropbox-content"), "POST", QStringLiteral("/2/") + route, body, headers);
}

FakeCloudProcess::Reply DropboxTestClient::upload(
    const QString& path, const QByteArray& bytes, const QJsonValue& mode) const
{
    QJsonObject args { { QStringLiteral("path"), path } };
    if (!mode.isUndefined())
        args.insert(QStringLiteral("mode"), mode);
    return content(QStringLiteral("files/upload"), args, bytes);
}

FakeCloudProcess::Reply DropboxTestClient::download(const QString& path) const
{
    return content(QStringLiteral("files/download"), { { QStringLiteral("path"), path } }, {},
        { { QStringLiteral("Content-Type"), QString() } });
}

QString DropboxTestClient::startSession(bool concurrent) const
{
    const FakeCloudProcess::Reply reply = content(QStringLiteral("files/upload_session/start"),
        { { QStringLiteral("session_type"),
            concurrent ? QStringLiteral("concurrent") : QStringLiteral("sequential") } });
    return reply.status == 200 ? reply.json().value(QStringLiteral("session_id")).toString() : QString();
}

FakeCloudProcess::Reply DropboxTestClient::append(
    const QString& session, qint64 offset, const QByteArray& bytes, bool close) const
{
    return content(QStringLiteral("files/upload_session/append_v2"),
        { { QStringLiteral("cursor"),
              QJsonObject { { QStringLiteral("session_id"), session }, { QStringLiteral("offset"), offset } } },
            { QStringLiteral("close"), close } },
        bytes);
}

FakeCloudProcess::Reply DropboxTestClient::finish(const QString& session, qint64 offset, const QString& path) const
{
    return content(QStringLiteral("files/upload_session/finish"),
        { { QStringLiteral("cursor"),
              QJsonObject { { QStringLiteral("session_id"), session }, { QStringLiteral("offset"), offset } } },
            { QStringLiteral("commit"),
                QJsonObject { { QStringLiteral("path"), path }, { QStringLiteral("mode"), QStringLiteral("overwrite") },
                    { QStringLiteral("autorename"), false }, { QStringLiteral("mute"), false },
                    { QStringLiteral("strict_conflict"), false } } } });
}

QString dropboxContentHash(const QByteArray& bytes)
{
    QByteArray digests;
    for (qint64 offset = 0; offset < bytes.size(); offset += DropboxTestClient::block)
        digests += QCryptographicHash::hash(bytes.mid(offset, DropboxTestClient::block), QCryptographicHash::Sha256);
    return QString::fromLatin1(QCryptographicHash::hash(digests, QCryptographicHash::Sha256).toHex());
}

QString errorSummary(const FakeCloudProcess::Reply& reply)
{
    QString summary = reply.json().value(QStringLiteral("error_summary")).toString();
    if (summary.endsWith(QLatin1String("/...")))
        summary.chop(4);
    return summary;
}

QStringList entryNames(const FakeCloudProcess::Reply& reply)
{
    QStringList names;
    for (const QJsonValue& entry : reply.json().value(QStringLiteral("entries")).toArray())
        names.append(entry.toObject().value(QStringLiteral("name")).toString());
    return names;
}

} // namespace tarnwick::test
