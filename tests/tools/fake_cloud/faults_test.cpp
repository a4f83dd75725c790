// Each fault kind as a client meets it, and the counters that record it.

#include "drive_test_client.h"

#include <httplib.h>

#include <QDateTime>
#include <QJsonArray>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tarnwick::test {
namespace {

class Faults : public ::testing::Test {
protected:
    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    DriveTestClient drive { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveScope }) };
};

TEST_F(Faults, StatusFaultAnswersTheNextRequestsInDrivesErrorShape)
{
    struct Case {
        int status;
        QString reason;
        QString expectedReason;
    };
    const QList<Case> cases { { 503, {}, QStringLiteral("backendError") },
        { 429, {}, QStringLiteral("rateLimitExceeded") },
        { 403, QStringLiteral("userRateLimitExceeded"), QStringLiteral("userRateLimitExceeded") },
        { 403, QStringLiteral("storageQuotaExceeded"), QStringLiteral("storageQuotaExceeded") },
        { 404, QStringLiteral("notFound"), QStringLiteral("notFound") } };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.expectedReason.toStdString());
        cloud.control("DELETE", QStringLiteral("/counters"));
        cloud.addFault(
            { { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("method"), QStringLiteral("GET") },
                { QStringLiteral("path"), QStringLiteral("/drive/v3/files") },
                { QStringLiteral("status"), testCase.status }, { QStringLiteral("reason"), testCase.reason },
                { QStringLiteral("count"), 2 }, { QStringLiteral("retryAfterSeconds"), 7 } });
        for (int i = 0; i < 2; ++i) {
            const FakeCloudProcess::Reply reply = drive.get(QStringLiteral("/drive/v3/files"));
            EXPECT_EQ(reply.status, testCase.status);
            EXPECT_EQ(reply.headers.value(QStringLiteral("retry-after")), QStringLiteral("7"));
            const QJsonObject error = reply.json().value(QStringLiteral("error")).toObject();
            EXPECT_EQ(error.value(QStringLiteral("code")).toInt(), testCase.status);
            EXPECT_EQ(error.value(QStringLiteral("errors"))
                          .toArray()
                          .first()
                          .toObject()
                          .value(QStringLiteral("reason"))
                          .toString(),
                testCase.expectedReason);
        }
        EXPECT_EQ(drive.get(QStringLiteral("/drive/v3/files")).status, 200);
        EXPECT_EQ(cloud.faultHits(QStringLiteral("status")), 2);
        EXPECT_EQ(cloud.requestCount(QStringLiteral("drive.files.list")), 3);
    }
}

TEST_F(Faults, RetryAfterCanBeAnHttpDate)
{
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 503 },
        { QStringLiteral("path"), QStringLiteral("/drive/v3/files*") }, { QStringLiteral("retryAfterSeconds"), 120 },
        { QStringLiteral("retryAfterAsDate"), true } });
    const FakeCloudProcess::Reply reply = drive.get(QStringLiteral("/drive/v3/files"));
    QDateTime when = QDateTime::fromString(
        reply.headers.value(QStringLiteral("retry-after")), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    when.setTimeZone(QTimeZone::utc());
    ASSERT_TRUE(when.isValid()) << reply.headers.value(QStringLiteral("retry-after")).toStdString();
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().secsTo(when), 120, 5);
}

TEST_F(Faults, StallDelaysTheAnswerAndResetDropsTheConnection)
{
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 400 },
        { QStringLiteral("method"), QStringLiteral("GET") },
        { QStringLiteral("path"), QStringLiteral("/drive/v3/files") } });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(drive.get(QStringLiteral("/drive/v3/files")).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));

    cloud.addFault(
        { { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("method"), QStringLiteral("POST") },
            { QStringLiteral("path"), QStringLiteral("/drive/v3/files") }, { QStringLiteral("afterBytes"), 10 } });
    const FakeCloudProcess::Reply reset = drive.sendJson("POST", QStringLiteral("/drive/v3/files"),
        { { QStringLiteral("name"), QStringLiteral("a folder with a long enough name") },
            { QStringLiteral("mimeType"), QStringLiteral("application/vnd.google-apps.folder") } });
    EXPECT_EQ(reset.status, 0);
    EXPECT_EQ(cloud.faultHits(QStringLiteral("stall")), 1);
    EXPECT_EQ(cloud.faultHits(QStringLiteral("reset")), 1);
    // The request never completed, so nothing was created.
    EXPECT_TRUE(drive.get(QStringLiteral("/drive/v3/files")).json().value(QStringLiteral("files")).toArray().isEmpty());
}

// A test holds a request back as long as it needs, then lets it be answered as usual.
TEST_F(Faults, AStalledRequestIsAnsweredAsSoonAsItsFaultIsRemoved)
{
    const int id = cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("stall") },
        { QStringLiteral("stallMs"), 60000 }, { QStringLiteral("method"), QStringLiteral("GET") },
        { QStringLiteral("path"), QStringLiteral("/drive/v3/files") } });
    const QUrl base = cloud.hostUrl(QStringLiteral("googleapis"));
    std::future<int> status = std::async(std::launch::async,
        [host = base.host().toStdString(), port = base.port(), bearer = "Bearer " + drive.token().toStdString()] {
            httplib::Client client(host, port);
            client.set_read_timeout(std::chrono::minutes(2));
            const httplib::Result result = client.Get("/drive/v3/files", { { "Authorization", bearer } });
            return result ? result->status : 0;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return cloud.hitsOfFault(id) == 1; }, 10000));
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    EXPECT_EQ(cloud.control("DELETE", QStringLiteral("/faults/%1").arg(id)).status, 200);
    ASSERT_EQ(status.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(status.get(), 200);
}

TEST_F(Faults, AResponseResetBreaksADownloadOffAfterItsHeadersAndSomeBytes)
{
    const QByteArray content = testBytes(3 * 1024 * 1024);
    const QString id = drive.upload({ { QStringLiteral("name"), QStringLiteral("big.bin") } }, content, 1024 * 1024)
                           .json()
                           .value(QStringLiteral("id"))
                           .toString();
    ASSERT_FALSE(id.isEmpty());
    struct Case {
        const char* name;
        qint64 limit;
        bool whole;
    };
    const std::vector<Case> cases { { "inside the first block", 100000, false },
        { "past the first block", 1024 * 1024 + 5, false }, { "longer than the body", 4 * 1024 * 1024, true } };
    const QUrl base = cloud.hostUrl(QStringLiteral("googleapis"));
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        cloud.addFault(QJsonObject { { QStringLiteral("kind"), QStringLiteral("reset") },
            { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QString(QStringLiteral("/drive/v3/files/") + id) },
            { QStringLiteral("afterResponseBytes"), testCase.limit } });
        httplib::Client client(base.host().toStdString(), base.port());
        int status = 0;
        QByteArray received;
        const httplib::Result result = client.Get(
            QString(QStringLiteral("/drive/v3/files/") + id + QStringLiteral("?alt=media")).toStdString(),
            { { "Authorization", "Bearer " + drive.token().toStdString() } },
            [&](const httplib::Response& response) {
                status = response.status;
                return true;
            },
            [&](const char* data, size_t length) {
                received.append(data, static_cast<qsizetype>(length));
                return true;
            });
        EXPECT_EQ(status, 200) << "the status and headers arrive before the cut";
        if (testCase.whole) {
            EXPECT_TRUE(result);
            EXPECT_EQ(received, content);
        } else {
            EXPECT_FALSE(result);
            EXPECT_EQ(received.size(), testCase.limit);
            EXPECT_EQ(received, content.left(testCase.limit));
        }
    }
    EXPECT_EQ(cloud.faultHits(QStringLiteral("reset")), 3);
    // The next download is whole again.
    EXPECT_EQ(
        drive.get(QStringLiteral("/drive/v3/files/") + id, { { QStringLiteral("alt"), QStringLiteral("media") } }).body,
        content);
}

// A download read through the library as it arrives: when each piece came, and the whole.
struct TimedDownload {
    int status = 0;
    QByteArray body;
    QList<QPair<qint64, std::chrono::steady_clock::time_point>> pieces;
};

TEST_F(Faults, SlowedBodiesPauseOrComeInPiecesAndStillArriveWhole)
{
    const QByteArray content = testBytes(64 * 1024);
    const QString id = drive.upload({ { QStringLiteral("name"), QStringLiteral("slow.bin") } }, content, 256 * 1024)
                           .json()
                           .value(QStringLiteral("id"))
                           .toString();
    ASSERT_FALSE(id.isEmpty());
    const QString path = QStringLiteral("/drive/v3/files/") + id;
    struct Case {
        const char* name;
        QJsonObject fault;
        // Bytes that arrive before the longest gap, and how long that gap is at least.
        qint64 before;
        std::chrono::milliseconds gap;
        int minimumPieces;
    };
    const std::vector<Case> cases {
        { "a pause after the first bytes",
            { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 300 },
                { QStringLiteral("afterResponseBytes"), 1000 } },
            1000, std::chrono::milliseconds(300), 2 },
        { "a pause before the body",
            { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 300 },
                { QStringLiteral("afterResponseBytes"), 0 } },
            0, std::chrono::milliseconds(300), 1 },
        { "pieces with pauses between",
            { { QStringLiteral("kind"), QStringLiteral("trickle") }, { QStringLiteral("bytes"), 16384 },
                { QStringLiteral("intervalMs"), 100 } },
            -1, std::chrono::milliseconds(100), 4 },
    };
    const QUrl base = cloud.hostUrl(QStringLiteral("googleapis"));
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QJsonObject fault = testCase.fault;
        fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        fault.insert(QStringLiteral("path"), path);
        cloud.addFault(fault);
        httplib::Client client(base.host().toStdString(), base.port());
        TimedDownload download;
        const auto started = std::chrono::steady_clock::now();
        const httplib::Result result = client.Get(
            QString(path + QStringLiteral("?alt=media")).toStdString(),
            { { "Authorization", "Bearer " + drive.token().toStdString() } },
            [&](const httplib::Response& response) {
                download.status = response.status;
                return true;
            },
            [&](const char* data, size_t length) {
                download.pieces.append({ download.body.size(), std::chrono::steady_clock::now() });
                download.body.append(data, static_cast<qsizetype>(length));
                return true;
            });
        ASSERT_TRUE(result);
        EXPECT_EQ(download.status, 200);
        EXPECT_EQ(download.body, content);
        EXPECT_GE(download.pieces.size(), testCase.minimumPieces);
        std::chrono::steady_clock::duration longest {};
        qint64 before = -1;
        auto previous = started;
        for (const auto& [offset, when] : download.pieces) {
            if (when - previous > longest) {
                longest = when - previous;
                before = offset;
            }
            previous = when;
        }
        EXPECT_GE(longest, testCase.gap - std::chrono::milliseconds(20));
        if (testCase.before >= 0) {
            EXPECT_EQ(before, testCase.before);
        }
    }
    EXPECT_EQ(cloud.faultHits(QStringLiteral("stall")), 2);
    EXPECT_EQ(cloud.faultHits(QStringLiteral("trickle")), 1);
}

TEST_F(Faults, FaultsOnlyHitTheirMethodAndPath)
{
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 500 },
        { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("/upload/*") } });
    EXPECT_EQ(drive.get(QStringLiteral("/drive/v3/files")).status, 200);
    EXPECT_EQ(cloud.faultHits(QStringLiteral("status")), 0);
    const QJsonArray faults
        = cloud.control("GET", QStringLiteral("/faults")).json().value(QStringLiteral("faults")).toArray();
    ASSERT_EQ(faults.size(), 1);
    EXPECT_EQ(faults.first().toObject().value(QStringLiteral("remaining")).toInt(), 1);

    // A fault on every path of every host still leaves the control API alone.
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 503 },
        { QStringLiteral("count"), -1 } });
    EXPECT_EQ(drive.get(QStringLiteral("/drive/v3/files")).status, 503);
    EXPECT_EQ(drive.get(QStringLiteral("/drive/v3/files")).status, 503);
    EXPECT_EQ(cloud.faultHits(QStringLiteral("status")), 2);
    EXPECT_EQ(cloud.control("DELETE", QStringLiteral("/faults")).status, 200);
    EXPECT_EQ(drive.get(QStringLiteral("/drive/v3/files")).status, 200);
}

TEST_F(Faults, AFaultOnQueryParametersHitsOnlyRequestsThatCarryThemAll)
{
    const QString id
        = drive.sendJson("POST", QStringLiteral("/drive/v3/files"), { { QStringLiteral("name"), "a.txt" } })
              .json()
              .value(QStringLiteral("id"))
              .toString();
    ASSERT_FALSE(id.isEmpty());
    const QString path = QStringLiteral("/drive/v3/files/") + id;
    const int fault = cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") },
        { QStringLiteral("status"), 503 }, { QStringLiteral("method"), QStringLiteral("GET") },
        { QStringLiteral("path"), QStringLiteral("/drive/v3/files/*") },
        { QStringLiteral("query"), QJsonObject { { QStringLiteral("fields"), QStringLiteral("parents") } } },
        { QStringLiteral("count"), -1 } });
    struct Case {
        const char* name;
        Query query;
        int status;
    };
    const std::vector<Case> cases {
        { "no query", {}, 200 },
        { "another value", { { QStringLiteral("fields"), QStringLiteral("spaces") } }, 200 },
        { "a value that only starts alike", { { QStringLiteral("fields"), QStringLiteral("parents,name") } }, 200 },
        { "the value", { { QStringLiteral("fields"), QStringLiteral("parents") } }, 503 },
        { "the value among others",
            { { QStringLiteral("supportsAllDrives"), QStringLiteral("true") },
                { QStringLiteral("fields"), QStringLiteral("parents") } },
            503 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(drive.get(path, testCase.query).status, testCase.status);
    }
    EXPECT_EQ(cloud.hitsOfFault(fault), 2);
    const QJsonObject listed = cloud.control("GET", QStringLiteral("/faults"))
                                   .json()
                                   .value(QStringLiteral("faults"))
                                   .toArray()
                                   .first()
                                   .toObject();
    EXPECT_EQ(listed.value(QStringLiteral("query")).toObject(),
        (QJsonObject { { QStringLiteral("fields"), QStringLiteral("parents") } }));
}

TEST_F(Faults, QuotaStopsAnUploadThatWouldNotFit)
{
    cloud.control("POST", QStringLiteral("/accounts"),
        { { QStringLiteral("email"), QStringLiteral("small@example.com") }, { QStringLiteral("quotaBytes"), 1000 } });
    DriveTestClient small(
        cloud, cloud.issueToken(QStringLiteral("small@example.com"), { FakeCloudProcess::driveScope }));
    const FakeCloudProcess::Reply refused = small.send("POST", QStringLiteral("/upload/drive/v3/files"),
        { { QStringLiteral("uploadType"), QStringLiteral("resumable") } }, "{}",
        { { QStringLiteral("X-Upload-Content-Length"), QStringLiteral("5000") } });
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(refused.body.contains("storageQuotaExceeded"));
    EXPECT_EQ(
        small.upload({ { QStringLiteral("name"), QStringLiteral("fits") } }, testBytes(900), 256 * 1024).status, 201);
}

} // namespace
} // namespace tarnwick::test
