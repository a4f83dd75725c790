// The endpoints file of a running fake, read through the application's Endpoints table: its CA is trusted for the
// table's hosts and nowhere else.

#include "core/platform/endpoints.h"
#include "tests/support/fake_cloud_process.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

struct Outcome {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QUrl location;
};

// One GET; redirects are not followed, and an empty token sends no Authorization header.
Outcome fetch(const QUrl& url, const QSslConfiguration& tls, const QString& token)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    Outcome outcome { reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        reply->readAll(), reply->header(QNetworkRequest::LocationHeader).toUrl() };
    reply->deleteLater();
    return outcome;
}

TEST(FakeCloudHttps, EndpointsFileCaIsTrustedForTheTableHostsOnly)
{
    FakeCloudProcess cloud;
    cloud.createAccount(QStringLiteral("ada@example.com"));
    const QString token = cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveScope });

    const Endpoints endpoints = Endpoints::fromFile(cloud.endpointsFile());
    ASSERT_EQ(endpoints.googleDriveApi().scheme(), QStringLiteral("https"));
    EXPECT_EQ(endpoints.dropboxApi().scheme(), QStringLiteral("https"));
    EXPECT_EQ(endpoints.dropboxOAuthToken().path(), QStringLiteral("/oauth2/token"));
    ASSERT_EQ(endpoints.testCertificateAuthorities().size(), 1);

    QUrl files = endpoints.googleDriveApi();
    files.setPath(QStringLiteral("/drive/v3/files"));
    const Outcome trusted = fetch(files, endpoints.sslConfigurationFor(files), token);
    EXPECT_EQ(trusted.error, QNetworkReply::NoError);
    EXPECT_EQ(trusted.status, 200);

    // The same server under a name the table does not list gets the system's trust only.
    QUrl otherName = files;
    otherName.setHost(QStringLiteral("localhost"));
    EXPECT_FALSE(endpoints.isTableHost(otherName));
    EXPECT_EQ(fetch(otherName, endpoints.sslConfigurationFor(otherName), token).error,
        QNetworkReply::SslHandshakeFailedError);
    EXPECT_EQ(
        fetch(files, QSslConfiguration::defaultConfiguration(), token).error, QNetworkReply::SslHandshakeFailedError);
}

TEST(FakeCloudHttps, BoxDownloadLinkIsATableHostToo)
{
    FakeCloudProcess cloud;
    cloud.createAccount(QStringLiteral("ada@example.com"));
    const QString token = cloud.issueToken(QStringLiteral("ada@example.com"), { QStringLiteral("root_readwrite") });
    const FakeCloudProcess::Reply seeded = cloud.control("POST", QStringLiteral("/box/accounts/ada@example.com/items"),
        { { QStringLiteral("items"),
            QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("a.txt") },
                { QStringLiteral("content"), QStringLiteral("over TLS") } } } } });
    const QString fileId = seeded.json()
                               .value(QStringLiteral("items"))
                               .toArray()
                               .first()
                               .toObject()
                               .value(QStringLiteral("id"))
                               .toString();

    const Endpoints endpoints = Endpoints::fromFile(cloud.endpointsFile());
    QUrl content = endpoints.boxApi();
    content.setPath(QStringLiteral("/2.0/files/%1/content").arg(fileId));
    const Outcome redirect = fetch(content, endpoints.sslConfigurationFor(content), token);
    ASSERT_EQ(redirect.status, 302);
    // The link is fetched without the token, and the table's CA vouches for its host.
    ASSERT_TRUE(endpoints.isTableHost(redirect.location));
    const Outcome download = fetch(redirect.location, endpoints.sslConfigurationFor(redirect.location), {});
    EXPECT_EQ(download.error, QNetworkReply::NoError);
    EXPECT_EQ(download.body, "over TLS");
}

TEST(FakeCloudHttps, HeaderValuesArriveAsSentOverTls)
{
    FakeCloudProcess cloud;
    cloud.createAccount(QStringLiteral("ada@example.com"));
    const QString token = cloud.issueToken(QStringLiteral("ada@example.com"),
        { QStringLiteral("files.content.write"), QStringLiteral("files.metadata.read") });
    const Endpoints endpoints = Endpoints::fromFile(cloud.endpointsFile());
    QUrl upload = endpoints.dropboxContent();
    upload.setPath(QStringLiteral("/2/files/upload"));
    ASSERT_EQ(upload.scheme(), QStringLiteral("https"));

    QNetworkAccessManager manager;
    QNetworkRequest request(upload);
    request.setSslConfiguration(endpoints.sslConfigurationFor(upload));
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    request.setRawHeader("Content-Type", "application/octet-stream");
    // Two requests on one kept-alive connection: the second head is read as carefully as the first.
    for (const QByteArray& name : { QByteArray("a%20b.txt"), QByteArray("c%2Fd.txt") }) {
        request.setRawHeader("Dropbox-API-Arg", R"({"path":"/)" + name + R"(","mode":"add"})");
        QNetworkReply* reply = manager.post(request, name);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << body.toStdString();
        EXPECT_TRUE(body.contains(QByteArray(R"("name":")" + name + '"'))) << body.toStdString();
    }
    const QJsonObject tree = cloud.control("GET", QStringLiteral("/dropbox/accounts/ada@example.com/tree")).json();
    QStringList names;
    for (const QJsonValue& child : tree.value(QStringLiteral("children")).toArray())
        names << child.toObject().value(QStringLiteral("name")).toString();
    names.sort();
    EXPECT_EQ(names, (QStringList { QStringLiteral("a%20b.txt"), QStringLiteral("c%2Fd.txt") }));
}

} // namespace
} // namespace tarnwick::test
