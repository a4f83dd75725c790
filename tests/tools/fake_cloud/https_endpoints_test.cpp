// The endpoints file of a running fake, read through the application's Endpoints table: its CA is trusted for the
// table's hosts and nowhere else.

#include "core/platform/endpoints.h"
#include "tests/support/fake_cloud_process.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

struct Outcome {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
};

Outcome fetch(const QUrl& url, const QSslConfiguration& tls, const QString& token)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    Outcome outcome { reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() };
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

} // namespace
} // namespace tarnwick::test
