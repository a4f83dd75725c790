// Requests through the proxy the environment names, against the fake cloud over HTTPS: tunnels, credentials, the
// hosts no_proxy sends direct, a slow upload through the tunnel, and a proxy that fails, which the error names.

#include "app/services/errors/network_request_error.h"
#include "core/platform/endpoints.h"
#include "tests/app/services/network/transfer_test_support.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/fake_cloud_process.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class TransferThroughProxy : public ::testing::Test {
protected:
    void SetUp() override { Endpoints::setSharedForTesting(Endpoints::fromFile(cloud.endpointsFile())); }
    void TearDown() override { Endpoints::setSharedForTesting(std::nullopt); }

    ProviderRequest listing() const
    {
        ProviderRequest request = ProviderNetwork::request(
            QUrl(Endpoints::shared().googleDriveApi().toString() + QStringLiteral("/drive/v3/files")));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        return request;
    }

    // The error of a listing through `proxy`; nothing (and a test failure) when it did not fail so.
    std::optional<NetworkRequestError> failureThrough(const QByteArray& proxy) const
    {
        EnvironmentScope environment;
        environment.set("https_proxy", proxy);
        return failureOf<NetworkRequestError>([&] { sendNow(listing()); });
    }

    QByteArray driveTarget() const
    {
        return "127.0.0.1:" + QByteArray::number(Endpoints::shared().googleDriveApi().port());
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    QString token = cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveScope });
};

TEST_F(TransferThroughProxy, GoesThroughTheProxyTheEnvironmentNamesAndKeepsItsTunnel)
{
    struct Case {
        const char* name;
        QByteArray credentials;
        QByteArray variable;
        QByteArray userInfo;
        QByteArray noProxy;
        bool tunnelled;
    };
    const std::vector<Case> cases {
        { "https_proxy", {}, "https_proxy", {}, {}, true },
        { "a proxy that wants a user and password", "ada:s3cret", "https_proxy", "ada:s3cret", {}, true },
        { "all_proxy", {}, "all_proxy", {}, {}, true },
        { "no_proxy names the host", {}, "https_proxy", {}, "localhost,127.0.0.1", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectProxy proxy(ConnectProxy::Mode::tunnel, c.credentials);
        EnvironmentScope environment;
        environment.set(c.variable, proxy.url(c.userInfo));
        if (!c.noProxy.isEmpty())
            environment.set("no_proxy", c.noProxy);
        cloud.control("DELETE", QStringLiteral("/counters"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(sendNow(listing()).status, 200);
        EXPECT_EQ(cloud.requestCount(QStringLiteral("drive.files.list")), 3);
        if (c.tunnelled) {
            EXPECT_EQ(proxy.tunnels(), QList<QByteArray> { driveTarget() }) << "one tunnel, kept for every request";
        } else {
            EXPECT_TRUE(proxy.requests().isEmpty());
        }
    }
}

// A proxy on a slow link takes the body at the link's pace, long after the last byte went into the client's socket.
TEST_F(TransferThroughProxy, AnUploadThroughASlowProxyGoesOnWhileTheProxyTakesIt)
{
    constexpr qint64 size = 6 * 1024 * 1024;
    constexpr int timeoutMs = 1500;
    ConnectProxy proxy;
    EnvironmentScope environment;
    environment.set("https_proxy", proxy.url());
    const QUrl session = openDriveUploadSession(token, QStringLiteral("tunnelled.bin"), size);
    // About 1.3 MB/s: 64 KiB every 50 ms.
    proxy.paceUploads(65536, std::chrono::milliseconds(50));
    ProviderRequest upload = driveWholeFileUpload(token, session, size);
    upload.setTransferTimeout(timeoutMs);
    QElapsedTimer elapsed;
    elapsed.start();
    const HttpReply reply = sendNow(upload);
    EXPECT_TRUE(reply.isSuccess()) << reply.status;
    EXPECT_GT(elapsed.elapsed(), 2 * timeoutMs) << "the proxy did not pass the body slowly";
    EXPECT_EQ(proxy.tunnels(), QList<QByteArray> { driveTarget() });
}

// libcurl quotes a proxy address it cannot read whole; what the error says must not carry its password.
TEST_F(TransferThroughProxy, NoProxyPasswordReachesTheErrorWhateverTheAddress)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QByteArray port = QByteArray::number(closed.serverPort());
    closed.close();
    struct Case {
        const char* name;
        QByteArray proxy;
    };
    const std::vector<Case> cases {
        { "a scheme with a typo", "htp://ada:Zq9secret@127.0.0.1:" + port },
        { "a scheme nobody knows", "socks9://ada:Zq9secret@127.0.0.1:" + port },
        { "a port out of range", "http://ada:Zq9secret@127.0.0.1:99999" },
        { "a port that is no number", "http://ada:Zq9secret@127.0.0.1:31x8" },
        { "a percent-encoded password", "http://ada:Zq9%40secret@127.0.0.1:99999" },
        { "an @ in the password", "http://ada:Zq9@secret@127.0.0.1:99999" },
        { "a slash in the password", "http://ada:Zq9/secret@127.0.0.1:" + port },
        { "an IPv6 host", "http://ada:Zq9secret@[::1]:99999" },
        { "no scheme", "ada:Zq9secret@127.0.0.1:99999" },
        { "nobody listening", "http://ada:Zq9secret@127.0.0.1:" + port },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NetworkRequestError> error = failureThrough(c.proxy);
        if (!error)
            continue;
        for (const QString& secret : { QStringLiteral("Zq9"), QStringLiteral("secret") }) {
            EXPECT_FALSE(error->description().contains(secret)) << error->description().toStdString();
        }
    }
}

TEST_F(TransferThroughProxy, AProxyThatFailsIsNamedAndNeverTakenForALostNetwork)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QByteArray nobody = "http://ada:s3cret@127.0.0.1:" + QByteArray::number(closed.serverPort());
    closed.close();
    ConnectProxy refusing(ConnectProxy::Mode::refuse);
    ConnectProxy guarded(ConnectProxy::Mode::tunnel, "ada:s3cret");
    struct Case {
        const char* name;
        QByteArray proxy;
        QString says;
    };
    const std::vector<Case> cases {
        { "refuses the tunnel", refusing.url("ada:s3cret"), QStringLiteral("refused the connection (HTTP 403)") },
        { "wants other credentials", guarded.url("ada:wrong"),
            QStringLiteral("did not accept the user name and password") },
        { "wants credentials", guarded.url(), QStringLiteral("did not accept the user name and password") },
        { "is not there", nobody, QStringLiteral("Could not connect to the proxy") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NetworkRequestError> error = failureThrough(c.proxy);
        if (!error)
            continue;
        EXPECT_EQ(error->code(), NetworkRequestError::proxyConnectionFailed) << error->description().toStdString();
        const QString shown
            = QStringLiteral("http://127.0.0.1:") + QString::number(QUrl(QString::fromUtf8(c.proxy)).port());
        EXPECT_TRUE(error->description().contains(shown)) << error->description().toStdString();
        EXPECT_TRUE(error->description().contains(c.says)) << error->description().toStdString();
        EXPECT_FALSE(error->description().contains(QStringLiteral("s3cret")));
    }
    EXPECT_TRUE(refusing.tunnels().isEmpty());
    EXPECT_EQ(cloud.requestCount(QStringLiteral("drive.files.list")), 0);
}

} // namespace
} // namespace tarnwick::test
