// The transfer layer against the fake cloud over HTTPS, with the fake's test CA from the endpoints table: kept
// connections and the server closing them, bodies cut off, stalled or slow, cancellation part-way through an upload
// or a download, and trust that holds for the table's hosts only.

#include "app/services/errors/network_request_error.h"
#include "core/platform/endpoints.h"
#include "tests/app/services/network/transfer_test_support.h"
#include "tests/support/fake_cloud_process.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class TransferAgainstFakeCloud : public ::testing::Test {
protected:
    void SetUp() override { Endpoints::setSharedForTesting(Endpoints::fromFile(cloud.endpointsFile())); }
    void TearDown() override { Endpoints::setSharedForTesting(std::nullopt); }

    QUrl drive(const QString& pathAndQuery) const
    {
        return QUrl(Endpoints::shared().googleDriveApi().toString() + pathAndQuery);
    }

    ProviderRequest authorized(const QUrl& url, const QByteArray& method = "GET") const
    {
        return driveRequest(token, url, method);
    }

    // A Drive file of `size` pattern bytes of the fake's; answers its id.
    QString seedFile(qint64 size)
    {
        const QJsonArray items = cloud.seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("root"),
            { QJsonObject {
                { QStringLiteral("name"), QStringLiteral("big.bin") }, { QStringLiteral("size"), size } } });
        return items.first().toObject().value(QStringLiteral("id")).toString();
    }

    QByteArray content(const QString& id) const
    {
        return cloud.control("GET", QStringLiteral("/drive/accounts/ada@example.com/files/%1/content").arg(id)).body;
    }

    // A fault a request meets, and whether it times out for it.
    struct FaultCase {
        const char* name;
        QJsonObject fault;
        bool timesOut;
    };

    static void expectTimedOut(const ProviderRequest& request)
    {
        const std::optional<NetworkRequestError> error = failureOf<NetworkRequestError>([&] { sendNow(request); });
        if (error) {
            EXPECT_EQ(error->code(), NetworkRequestError::timedOut) << error->description().toStdString();
        }
    }

    void addFault(QJsonObject fault, const QString& path, const QString& method = QStringLiteral("GET"))
    {
        fault.insert(QStringLiteral("method"), method);
        fault.insert(QStringLiteral("path"), path);
        cloud.addFault(fault);
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    QString token = cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveScope });
};

TEST_F(TransferAgainstFakeCloud, KeepsOneConnectionPerHostAliveAndReplacesOneTheServerClosed)
{
    cloud.control("DELETE", QStringLiteral("/counters"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sendNow(authorized(drive(QStringLiteral("/drive/v3/files")))).status, 200);
    EXPECT_EQ(cloud.connectionCount(QStringLiteral("googleapis")), 1);

    // Another host of the table gets a connection of its own.
    ProviderRequest tokenRequest = ProviderNetwork::request(Endpoints::shared().googleOAuthToken(), "POST");
    tokenRequest.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    tokenRequest.setBody("grant_type=refresh_token&refresh_token=unknown&client_id=fake-client");
    EXPECT_EQ(sendNow(tokenRequest).status, 400);
    EXPECT_EQ(cloud.connectionCount(QStringLiteral("google-oauth2")), 1);

    // The server closes the kept connection while it is idle: the next request goes on a new one.
    EXPECT_GE(
        cloud.control("POST", QStringLiteral("/connections/close")).json().value(QStringLiteral("closed")).toInt(), 1);
    EXPECT_EQ(sendNow(authorized(drive(QStringLiteral("/drive/v3/files")))).status, 200);
    EXPECT_EQ(cloud.connectionCount(QStringLiteral("googleapis")), 2);
    EXPECT_EQ(cloud.requestCount(QStringLiteral("drive.files.list")), 6);
}

TEST_F(TransferAgainstFakeCloud, ARequestWhoseKeptConnectionDropsAsItGoesOutIsSentOnceMoreOnANewOne)
{
    // The body is far more than the connection can hold, so the drop shows while it is still being written.
    constexpr qint64 size = 16 * 1024 * 1024;
    struct Case {
        const char* name;
        int drops;
        bool succeeds;
    };
    const std::vector<Case> cases {
        { "one drop: the second connection carries it", 1, true },
        { "the new connection drops too: that is the failure", 2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session's opening leaves a kept connection; the whole file then goes up on it in one request.
        const QUrl session = openDriveUploadSession(token, QStringLiteral("dropped.bin"), size);
        cloud.control("DELETE", QStringLiteral("/counters"));
        addFault({ { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("afterBytes"), 1000 },
                     { QStringLiteral("count"), c.drops } },
            QStringLiteral("/upload/drive/v3/files"), QStringLiteral("PUT"));
        const ProviderRequest upload = driveWholeFileUpload(token, session, size);
        if (c.succeeds) {
            const HttpReply reply = sendNow(upload);
            EXPECT_TRUE(reply.isSuccess()) << reply.status;
            const QString id = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("id")).toString();
            EXPECT_EQ(content(id), patternBytes(size));
        } else {
            const std::optional<NetworkRequestError> error = failureOf<NetworkRequestError>([&] { sendNow(upload); });
            if (error) {
                EXPECT_EQ(error->code(), NetworkRequestError::networkConnectionLost)
                    << error->description().toStdString();
            }
        }
        EXPECT_EQ(cloud.faultHits(QStringLiteral("reset")), c.drops);
        EXPECT_EQ(cloud.connectionCount(QStringLiteral("googleapis")), 1) << "one new connection, never more";
        cloud.control("DELETE", QStringLiteral("/faults"));
    }
}

TEST_F(TransferAgainstFakeCloud, StreamsAFixedLengthDownloadIntoASink)
{
    const QString id = seedFile(5 * 1024 * 1024 + 3);
    auto sink = std::make_shared<MemorySink>();
    ProviderRequest request = authorized(drive(QStringLiteral("/drive/v3/files/%1?alt=media").arg(id)));
    request.setResponseSink(sink);
    const HttpReply reply = sendNow(request);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header(QStringLiteral("Content-Length")), QString::number(5 * 1024 * 1024 + 3));
    EXPECT_EQ(sink->bytes(), content(id));
}

TEST_F(TransferAgainstFakeCloud, ABodyCutOffMidwayIsALostConnection)
{
    const QString id = seedFile(3 * 1024 * 1024);
    const QString path = QStringLiteral("/drive/v3/files/") + id;
    addFault({ { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("afterResponseBytes"), 100000 } },
        path);
    auto sink = std::make_shared<MemorySink>();
    ProviderRequest request = authorized(drive(path + QStringLiteral("?alt=media")));
    request.setResponseSink(sink);
    const std::optional<NetworkRequestError> error = failureOf<NetworkRequestError>([&] { sendNow(request); });
    if (error) {
        EXPECT_EQ(error->code(), NetworkRequestError::networkConnectionLost) << error->description().toStdString();
    }
    EXPECT_LE(sink->bytes().size(), 100000);
    EXPECT_EQ(sink->bytes(), content(id).left(sink->bytes().size()));
}

TEST_F(TransferAgainstFakeCloud, NoProgressTimesARequestOutButASlowMovingBodyGoesOn)
{
    const QString id = seedFile(512 * 1024);
    const QString path = QStringLiteral("/drive/v3/files/") + id;
    const std::vector<FaultCase> cases {
        { "stalled before the answer",
            { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 1500 } }, true },
        { "stalled in the middle of the body",
            { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 1500 },
                { QStringLiteral("afterResponseBytes"), 100000 } },
            true },
        // Eight pieces, 150 ms apart: longer in all than the time-out, never that long without a byte.
        { "slow but moving",
            { { QStringLiteral("kind"), QStringLiteral("trickle") }, { QStringLiteral("bytes"), 65536 },
                { QStringLiteral("intervalMs"), 150 } },
            false },
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        addFault(c.fault, path);
        auto sink = std::make_shared<MemorySink>();
        ProviderRequest request = authorized(drive(path + QStringLiteral("?alt=media")));
        request.setTransferTimeout(600);
        request.setResponseSink(sink);
        if (c.timesOut) {
            expectTimedOut(request);
        } else {
            EXPECT_EQ(sendNow(request).status, 200);
            EXPECT_EQ(sink->bytes(), content(id));
        }
        cloud.control("DELETE", QStringLiteral("/faults"));
    }
}

// The server takes the body more slowly than the connection's buffers fill: once the last byte is in them, the
// request waits on the server for far longer than its time-out, yet every part of that wait sees bytes taken.
TEST_F(TransferAgainstFakeCloud, AnUploadTheServerReadsSlowlyGoesOnButOneItStopsReadingTimesOut)
{
    constexpr qint64 size = 6 * 1024 * 1024;
    constexpr int timeoutMs = 1500;
    const std::vector<FaultCase> cases {
        // About 1.3 MB/s: 64 KiB every 50 ms.
        { "read slowly but steadily",
            { { QStringLiteral("kind"), QStringLiteral("slowRead") }, { QStringLiteral("bytes"), 65536 },
                { QStringLiteral("intervalMs"), 50 } },
            false },
        { "not read at all",
            { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 3000 } }, true },
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl session = openDriveUploadSession(token, QStringLiteral("slow.bin"), size);
        addFault(c.fault, QStringLiteral("/upload/drive/v3/files"), QStringLiteral("PUT"));
        ProviderRequest upload = driveWholeFileUpload(token, session, size);
        upload.setTransferTimeout(timeoutMs);
        QElapsedTimer elapsed;
        elapsed.start();
        if (c.timesOut) {
            expectTimedOut(upload);
        } else {
            const HttpReply reply = sendNow(upload);
            ASSERT_TRUE(reply.isSuccess()) << reply.status;
            EXPECT_GT(elapsed.elapsed(), 2 * timeoutMs) << "the server did not read slowly";
            const QString id = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("id")).toString();
            EXPECT_EQ(content(id), patternBytes(size));
        }
        cloud.control("DELETE", QStringLiteral("/faults"));
    }
}

TEST_F(TransferAgainstFakeCloud, CancellingPartWayEndsAnUploadOrADownloadAtOnce)
{
    // An upload into a resumable session, cancelled once a few megabytes went out.
    constexpr qint64 size = 256LL * 1024 * 1024;
    ProviderRequest upload
        = driveWholeFileUpload(token, openDriveUploadSession(token, QStringLiteral("cancelled.bin"), size), size);
    CancellationToken cancellation;
    upload.setProgressHandler([cancellation](const ProviderTransferProgress& progress) {
        if (progress.sent > 4 * 1024 * 1024)
            cancellation.cancel();
    });
    std::optional<NetworkRequestError> error = failureOf<NetworkRequestError>([&] { sendNow(upload, cancellation); });
    if (error) {
        EXPECT_EQ(error->code(), NetworkRequestError::cancelled);
    }

    // A download, cancelled after its first piece arrived.
    const QString id = seedFile(1024 * 1024);
    const QString path = QStringLiteral("/drive/v3/files/") + id;
    addFault({ { QStringLiteral("kind"), QStringLiteral("trickle") }, { QStringLiteral("bytes"), 65536 },
                 { QStringLiteral("intervalMs"), 200 } },
        path);
    auto sink = std::make_shared<MemorySink>();
    ProviderRequest download = authorized(drive(path + QStringLiteral("?alt=media")));
    download.setResponseSink(sink);
    CancellationToken stopDownload;
    download.setProgressHandler([stopDownload](const ProviderTransferProgress& progress) {
        if (progress.received > 0)
            stopDownload.cancel();
    });
    error = failureOf<NetworkRequestError>([&] { sendNow(download, stopDownload); });
    if (error) {
        EXPECT_EQ(error->code(), NetworkRequestError::cancelled);
    }
    EXPECT_LT(sink->bytes().size(), 1024 * 1024);

    // Nothing is left hanging: the next request is served at once.
    EXPECT_EQ(sendNow(authorized(drive(QStringLiteral("/drive/v3/files")))).status, 200);
}

TEST_F(TransferAgainstFakeCloud, TrustsTheFakesCaForTheTablesHostsOnly)
{
    EXPECT_EQ(sendNow(authorized(drive(QStringLiteral("/drive/v3/files")))).status, 200);

    // The same listener under a name the table does not hold gets the system's authorities, which refuse it.
    QUrl elsewhere = drive(QStringLiteral("/drive/v3/files"));
    elsewhere.setHost(QStringLiteral("localhost"));
    std::optional<NetworkRequestError> error = failureOf<NetworkRequestError>([&] { sendNow(authorized(elsewhere)); });
    if (error) {
        EXPECT_EQ(error->code(), NetworkRequestError::serverCertificateUntrusted) << error->description().toStdString();
    }

    // A table without the CA trusts only the system's authorities, for its own hosts too.
    QJsonObject withoutCa = cloud.endpoints();
    withoutCa.remove(QStringLiteral("caCertificate"));
    Endpoints::setSharedForTesting(Endpoints::fromJson(QJsonDocument(withoutCa).toJson()));
    error = failureOf<NetworkRequestError>([&] { sendNow(authorized(drive(QStringLiteral("/drive/v3/files")))); });
    if (error) {
        EXPECT_EQ(error->code(), NetworkRequestError::serverCertificateUntrusted) << error->description().toStdString();
    }
}

} // namespace
} // namespace tarnwick::test
