#include "core/platform/endpoints.h"
#include "core/uploads/reconciliation_helpers.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/held_sleeper.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

// Answers every request on 127.0.0.1 with one canned status and header block, and keeps the request heads.
class CannedHttpServer : public QObject {
public:
    explicit CannedHttpServer(QByteArray statusLine, QByteArray headers = {})
        : m_statusLine(std::move(statusLine))
        , m_headers(std::move(headers))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                m_pending[socket] += socket->readAll();
                if (!m_pending[socket].contains("\r\n\r\n"))
                    return;
                requests << m_pending.take(socket);
                socket->write(
                    "HTTP/1.1 " + m_statusLine + "\r\n" + m_headers + "Content-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        });
    }

    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/upload/session-0123456789").arg(m_server.serverPort());
    }

    QList<QByteArray> requests;

private:
    QTcpServer m_server;
    QByteArray m_statusLine;
    QByteArray m_headers;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

std::optional<qint64> queryOnce(const QByteArray& status, const QByteArray& headers, qint64 size)
{
    CannedHttpServer server(status, headers);
    return runTask(ReconciliationHelpers::queryUploadedOffset(server.url(), size, 5s));
}

QCoro::Task<void> keepAnswer(QCoro::Task<std::optional<qint64>> query, std::optional<std::optional<qint64>>* answer)
{
    answer->emplace(co_await std::move(query));
}

} // namespace

TEST(ReconciliationHelpers, SessionUrlMustBeTrimmedHttpsWithHostAndTwentyCharacters)
{
    struct Case {
        QString url;
        bool valid;
    };
    const std::vector<Case> cases = {
        { QStringLiteral("https://a.example/1234"), true }, // 22
        { QStringLiteral("https://a.example/x"), false }, // 19
        { QStringLiteral("https://ab.example/x"), true }, // 20
        { QStringLiteral("HTTPS://upload.example/session"), true },
        { QStringLiteral("http://upload.example/session"), false },
        { QStringLiteral("https://upload.example/session\n"), false },
        { QStringLiteral(" https://upload.example/session"), false },
        { QStringLiteral("https:///no-host-at-all/session"), false },
        { QStringLiteral("upload.example/session/without/scheme"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(ReconciliationHelpers::isValidSessionURL(c.url), c.valid);
    }
}

TEST(ReconciliationHelpers, OffsetQueryReadsTheLastHeldByteFromRange)
{
    struct Case {
        const char* name;
        QByteArray status;
        QByteArray headers;
        qint64 fileSize;
        std::optional<qint64> offset;
    };
    const std::vector<Case> cases = {
        { "308 with range", "308 Resume Incomplete", "Range: bytes=0-524287\r\n", 1048576, 524288 },
        { "308 without range", "308 Resume Incomplete", "", 1000, 0 },
        { "200: complete, nothing left to send", "200 OK", "", 1000, 1000 },
        { "201: complete whatever the range", "201 Created", "range: bytes=0- 99 \r\n", 1000, 1000 },
        { "308 with a spaced range", "308 Resume Incomplete", "range: bytes=0- 99 \r\n", 1000, 100 },
        { "404", "404 Not Found", "Range: bytes=0-10\r\n", 1000, std::nullopt },
        { "range end not a number", "308 Resume Incomplete", "Range: bytes=0-abc\r\n", 1000, 0 },
        { "range without a dash", "308 Resume Incomplete", "Range: bytes\r\n", 1000, 0 },
        { "every byte held", "308 Resume Incomplete", "Range: bytes=0-9\r\n", 10, 10 },
        { "more bytes than the file has", "308 Resume Incomplete", "Range: bytes=0-999999\r\n", 10, std::nullopt },
        { "range end at the 64-bit limit", "308 Resume Incomplete", "Range: bytes=0-9223372036854775807\r\n", 10,
            std::nullopt },
        { "range not starting at 0", "308 Resume Incomplete", "Range: bytes=4-9\r\n", 10, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(queryOnce(c.status, c.headers, c.fileSize), c.offset);
    }
}

TEST(ReconciliationHelpers, OffsetQueryIsAnEmptyPutWithContentRangeOfTheSize)
{
    for (qint64 size : { qint64(0), qint64(7340032) }) {
        CannedHttpServer server("308 Resume Incomplete");
        runTask(ReconciliationHelpers::queryUploadedOffset(server.url(), size, 5s));
        ASSERT_EQ(server.requests.size(), 1);
        const QByteArray head = server.requests.first().toLower();
        EXPECT_TRUE(head.startsWith("put /upload/session-0123456789 http/1.1"));
        EXPECT_TRUE(head.contains("\r\ncontent-length: 0\r\n"));
        EXPECT_TRUE(head.contains(QByteArray("\r\ncontent-range: bytes */" + QByteArray::number(size) + "\r\n")));
    }
}

TEST(ReconciliationHelpers, UnreachableSessionAnswersNothing)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(
        runTask(ReconciliationHelpers::queryUploadedOffset(QStringLiteral("http://127.0.0.1:%1/s").arg(port), 10, 2s)),
        std::nullopt);
    EXPECT_EQ(
        runTask(ReconciliationHelpers::queryUploadedOffset(QStringLiteral("not a url at all"), 10, 2s)), std::nullopt);
}

TEST(ReconciliationHelpers, RetriedQueryWaitsWithBackoffAfterEachUnansweredQuery)
{
    FakeSleeper sleeper;
    FixedRandomSource random({ 0.0 });
    CannedHttpServer dead("404 Not Found");
    EXPECT_EQ(runTask(ReconciliationHelpers::queryUploadedOffsetWithRetry(dead.url(), 10, 0)), std::nullopt);
    EXPECT_TRUE(dead.requests.isEmpty());

    EXPECT_EQ(runTask(ReconciliationHelpers::queryUploadedOffsetWithRetry(dead.url(), 10, 3)), std::nullopt);
    EXPECT_EQ(dead.requests.size(), 3);
    // 0.2 × 2^(k+1) stretched by 1.1 at the lowest draw.
    EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 440ms, 880ms, 1760ms }));

    CannedHttpServer alive("308 Resume Incomplete", "Range: bytes=0-9\r\n");
    EXPECT_EQ(runTask(ReconciliationHelpers::queryUploadedOffsetWithRetry(alive.url(), 10, 3)), 10);
    EXPECT_EQ(alive.requests.size(), 1);
}

TEST(ReconciliationHelpers, ProbeCallsOnlyASuccessAlive)
{
    struct Case {
        QByteArray status;
        std::optional<qint64> answer;
    };
    for (const Case& c : { Case { "206 Partial Content", 0 }, Case { "308 Resume Incomplete", std::nullopt },
             Case { "404 Not Found", std::nullopt } }) {
        SCOPED_TRACE(c.status.toStdString());
        CannedHttpServer server(c.status);
        EXPECT_EQ(runTask(ReconciliationHelpers::probeSession(server.url())), c.answer);
        ASSERT_EQ(server.requests.size(), 1);
        EXPECT_TRUE(server.requests.first().toLower().contains("\r\nrange: bytes=0-0\r\n"));
    }
}

TEST(ReconciliationHelpers, CancellingEndsTheWaitBetweenQueriesAndNoFurtherQueryIsSent)
{
    HeldSleeper sleeper;
    CannedHttpServer dead("404 Not Found");
    CancellationToken cancellation;
    std::optional<std::optional<qint64>> answer;
    auto task
        = keepAnswer(ReconciliationHelpers::queryUploadedOffsetWithRetry(dead.url(), 10, 3, cancellation), &answer);

    ASSERT_TRUE(QTest::qWaitFor([&] { return sleeper.waiting() == 1; }, 10000));
    EXPECT_EQ(dead.requests.size(), 1);
    cancellation.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(dead.requests.size(), 1);
    EXPECT_EQ(sleeper.waiting(), 0);
}

// The fake cloud's HTTPS listeners are signed by a test CA that only the endpoints file carries: the queries must
// reach the session through the endpoints' TLS configuration.
TEST(ReconciliationHelpers, QueryAndProbeReachASessionOverHttpsWithTheEndpointsCa)
{
    TempEnvironment env;
    FakeCloudProcess cloud;
    env.set(Endpoints::environmentVariable, QFile::encodeName(cloud.endpointsFile()));
    cloud.createAccount(QStringLiteral("ada@example.com"));
    const QString bearer = QStringLiteral("Bearer ")
        + cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveFileScope });

    constexpr qint64 total = 3 * 262144;
    const FakeCloudProcess::Reply opened = cloud.request(QStringLiteral("googleapis"), "POST",
        QStringLiteral("/upload/drive/v3/files?uploadType=resumable"), R"({"name": "a.bin"})",
        { { QStringLiteral("Authorization"), bearer },
            { QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8") },
            { QStringLiteral("X-Upload-Content-Length"), QString::number(total) } });
    ASSERT_EQ(opened.status, 200) << opened.body.toStdString();
    const QUrl location(opened.headers.value(QStringLiteral("location")));
    const QString pathAndQuery = location.path() + u'?' + location.query(QUrl::FullyEncoded);
    const FakeCloudProcess::Reply chunk
        = cloud.request(QStringLiteral("googleapis"), "PUT", pathAndQuery, QByteArray(262144, 'x'),
            { { QStringLiteral("Content-Range"), QStringLiteral("bytes 0-262143/%1").arg(total) } });
    ASSERT_EQ(chunk.status, 308) << chunk.body.toStdString();

    QUrl session = Endpoints::fromFile(cloud.endpointsFile()).googleDriveApi();
    ASSERT_EQ(session.scheme(), QStringLiteral("https"));
    session.setPath(location.path());
    session.setQuery(location.query(QUrl::FullyEncoded), QUrl::StrictMode);
    EXPECT_EQ(runTask(ReconciliationHelpers::queryUploadedOffset(session.toString(), total, 10s)), 262144);

    // The fake serves no reads of an upload session: a Drive route on the same host, answering one 206 through a
    // fault, stands in for a live one (without the fault it refuses the unauthenticated read).
    QUrl live = session;
    live.setPath(QStringLiteral("/drive/v3/files/live-session"));
    live.setQuery(QString());
    EXPECT_EQ(runTask(ReconciliationHelpers::probeSession(live.toString())), std::nullopt);
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 206 },
        { QStringLiteral("method"), QStringLiteral("GET") },
        { QStringLiteral("path"), QStringLiteral("/drive/v3/files/live-session") } });
    EXPECT_EQ(runTask(ReconciliationHelpers::probeSession(live.toString())), 0);
    EXPECT_EQ(cloud.faultHits(QStringLiteral("status")), 1);
}

TEST(ReconciliationHelpers, DocumentLocationIsBelowCoreTarnwick)
{
    EXPECT_EQ(ReconciliationHelpers::uploadsFileURL(QStringLiteral("/support")),
        QStringLiteral("/support/CoreTarnwick/uploads.json"));
}

TEST(ReconciliationHelpers, IncrementCountsAndStampsTheEntryAndKeepsEveryOtherMember)
{
    TempEnvironment env;
    FakeClock clock(QDateTime(QDate(2025, 3, 1), QTime(10, 15, 30), Qt::UTC));
    const QString file = env.path(QStringLiteral("uploads.json"));
    writeFile(file, R"({"uploads": {"/a": {"filePath": "/a", "custom": [1, 2]}, "/b": {"filePath": "/b"}},
                       "timestamp": "2020-01-01T00:00:00Z", "extra": true})");
    EXPECT_EQ(ReconciliationHelpers::incrementFailedAttempts(file, QStringLiteral("/a")), 1);
    const QJsonObject root = QJsonDocument::fromJson(readFile(file)).object();
    const QJsonObject entry = root.value(QStringLiteral("uploads")).toObject().value(QStringLiteral("/a")).toObject();
    EXPECT_EQ(entry.value(QStringLiteral("failedAttempts")).toInt(), 1);
    EXPECT_EQ(entry.value(QStringLiteral("lastFailedAttempt")).toString(), QStringLiteral("2025-03-01T10:15:30Z"));
    EXPECT_EQ(entry.value(QStringLiteral("custom")).toArray().size(), 2);
    EXPECT_EQ(root.value(QStringLiteral("timestamp")).toString(), QStringLiteral("2025-03-01T10:15:30Z"));
    EXPECT_TRUE(root.value(QStringLiteral("extra")).toBool());
    EXPECT_TRUE(root.value(QStringLiteral("uploads")).toObject().contains(QStringLiteral("/b")));

    const QByteArray before = readFile(file);
    EXPECT_EQ(ReconciliationHelpers::incrementFailedAttempts(file, QStringLiteral("/missing")), std::nullopt);
    ReconciliationHelpers::resetFailedAttempts(file, QStringLiteral("/missing"));
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(
        ReconciliationHelpers::incrementFailedAttempts(env.path(QStringLiteral("none.json")), QStringLiteral("/a")),
        std::nullopt);
}

TEST(ReconciliationHelpers, ShouldRetryRestsAfterTheLimitUntilTheCooldownHasPassed)
{
    TempEnvironment env;
    const QDateTime now(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);
    FakeClock clock(now);
    const QString file = env.path(QStringLiteral("uploads.json"));
    const QString dayAgo = QStringLiteral("2025-03-09T12:00:00Z");
    const QString eightDaysAgo = QStringLiteral("2025-03-02T12:00:00Z");
    struct Case {
        const char* name;
        QString entry; // empty: no entry
        bool retry;
        std::optional<int> countAfter;
    };
    const std::vector<Case> cases = {
        { "below the limit", R"({"failedAttempts": 2, "lastFailedAttempt": ")" + dayAgo + "\"}", true, 2 },
        { "at the limit, failed a day ago", R"({"failedAttempts": 3, "lastFailedAttempt": ")" + dayAgo + "\"}", false,
            3 },
        { "at the limit, failed eight days ago",
            R"({"failedAttempts": 3, "lastFailedAttempt": ")" + eightDaysAgo + "\"}", true, 0 },
        { "at the limit without a date", R"({"failedAttempts": 3})", true, 3 },
        { "no count, failed a day ago", R"({"lastFailedAttempt": ")" + dayAgo + "\"}", false, std::nullopt },
        { "no entry", QString(), true, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString uploads = c.entry.isEmpty() ? QStringLiteral("{}") : QStringLiteral(R"({"/k": %1})").arg(c.entry);
        writeFile(
            file, (QStringLiteral(R"({"uploads": %1, "timestamp": "2025-01-01T00:00:00Z"})").arg(uploads)).toUtf8());
        EXPECT_EQ(ReconciliationHelpers::shouldRetry(file, QStringLiteral("/k"), 3), c.retry);
        EXPECT_EQ(ReconciliationHelpers::failedAttempts(file, QStringLiteral("/k")), c.countAfter);
    }
}

TEST(ReconciliationHelpers, CountsOutsideTheIntegerRangeReadAsAbsent)
{
    TempEnvironment env;
    const QDateTime now(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);
    FakeClock clock(now);
    const QString file = env.path(QStringLiteral("uploads.json"));
    constexpr int largest = std::numeric_limits<int>::max();
    constexpr int smallest = std::numeric_limits<int>::min();
    struct Case {
        const char* stored;
        std::optional<int> read;
        int incremented;
    };
    const std::vector<Case> cases = {
        { "2.9", 2, 3 },
        { "2147483647", largest, largest },
        { "2147483648", std::nullopt, 1 },
        { "-2147483648", smallest, smallest + 1 },
        { "-2147483649", std::nullopt, 1 },
        { "1e300", std::nullopt, 1 },
        { "-1e300", std::nullopt, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        writeFile(file,
            QStringLiteral(
                R"({"uploads": {"/k": {"failedAttempts": %1, "lastFailedAttempt": "2025-03-09T12:00:00Z"}}})")
                .arg(QLatin1String(c.stored))
                .toUtf8());
        EXPECT_EQ(ReconciliationHelpers::failedAttempts(file, QStringLiteral("/k")), c.read);
        // A count that cannot be read is no count below the limit: the entry rests out its cool-down.
        EXPECT_EQ(ReconciliationHelpers::shouldRetry(file, QStringLiteral("/k"), 3), c.read && *c.read < 3);
        EXPECT_EQ(ReconciliationHelpers::incrementFailedAttempts(file, QStringLiteral("/k")), c.incremented);
    }
}
