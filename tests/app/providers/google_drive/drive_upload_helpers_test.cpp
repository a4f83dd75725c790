// The small rules of the Drive upload paths: configuration bounds, the reading of Drive's replies, the log form
// of ids and names, which failures end a loop, and the request retry.

#include "drive_upload_test_support.h"

#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/google_drive/drive_log_text.h"
#include "app/providers/google_drive/drive_request_retry.h"
#include "app/providers/google_drive/drive_resumable_session.h"
#include "app/providers/google_drive/drive_upload_config.h"
#include "app/providers/google_drive/drive_upload_error.h"
#include "app/providers/google_drive/drive_upload_replies.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/services/backup_constants.h"
#include "app/services/errors/network_request_error.h"
#include "core/clock.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/storage_error.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

TEST(DriveUploadConfig, KeepsEveryValueWithinItsBounds)
{
    struct Case {
        qint64 chunkSize;
        qint64 expected;
    };
    for (const Case& c : std::vector<Case> { { 0, 262144 }, { 262144, 262144 }, { 300000, 262144 }, { 524289, 524288 },
             { 10485760, 10485760 }, { 20000000, 10485760 } }) {
        SCOPED_TRACE(c.chunkSize);
        EXPECT_EQ(DriveUploadConfig::make(c.chunkSize, 1, 1, 1).chunkSize, c.expected);
    }
    const DriveUploadConfig lowest = DriveUploadConfig::make(1, -3, -1, 0);
    EXPECT_EQ(lowest.maxRetries, 0);
    EXPECT_EQ(lowest.baseRetryDelay, 0.0);
    EXPECT_EQ(lowest.maxConcurrentPerHost, 1);
    EXPECT_EQ(DriveUploadConfig::make(1, 1, std::nan(""), 1).baseRetryDelay, 0.0);
    EXPECT_EQ(DriveUploadConfig::fromKilobytes(512, 1, 1, 1).chunkSize, 524288);
    EXPECT_EQ(DriveUploadConfig::fromKilobytes(std::numeric_limits<qint64>::max(), 1, 1, 1).chunkSize, 10485760);
    EXPECT_EQ(DriveUploadConfig::fromKilobytes(std::numeric_limits<qint64>::min(), 1, 1, 1).chunkSize, 262144);
}

TEST(DriveUploadConfig, ComesFromTheUploadSettingsAtEachUse)
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    const QStringList keys { QStringLiteral("app.chunkSizeKB"), QStringLiteral("app.maxUploadRetries"),
        QStringLiteral("app.uploadBaseRetryDelay"), QStringLiteral("app.maxConcurrentPerHost") };
    for (const QString& key : keys)
        defaults.remove(key);
    EXPECT_EQ(DriveUploadConfig::fromSettings(), DriveUploadConfig::make(262144, 6, 0.5, 4));
    defaults.setValue(keys[0], qint64(1024));
    defaults.setValue(keys[1], qint64(-3));
    defaults.setValue(keys[2], 2.5);
    defaults.setValue(keys[3], qint64(0));
    EXPECT_EQ(DriveUploadConfig::fromSettings(), DriveUploadConfig::make(1048576, 0, 2.5, 1));
    for (const QString& key : keys)
        defaults.remove(key);
}

TEST(DriveUploadReplies, ReadTheHeadersAndBodiesOfDrive)
{
    EXPECT_EQ(DriveUploadReplies::mimeType(QStringLiteral("/a/Photo.JPG")), QStringLiteral("image/jpeg"));
    EXPECT_EQ(DriveUploadReplies::mimeType(QStringLiteral("/a/notes.txt")), QStringLiteral("text/plain"));
    EXPECT_EQ(
        DriveUploadReplies::mimeType(QStringLiteral("/a/archive.tar.gz")), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(DriveUploadReplies::mimeType(QStringLiteral("/a/Makefile")), QStringLiteral("application/octet-stream"));

    struct RangeCase {
        HTTPHeaders headers;
        std::optional<qint64> end;
    };
    for (const RangeCase& c :
        std::vector<RangeCase> { { { { "Range", "bytes=0-524287" } }, 524287 }, { { { "Range", "bytes=0-0" } }, 0 },
            { { { "range", "bytes=0-99" } }, 99 }, { { { "Range", "bytes=0" } }, std::nullopt },
            { { { "Range", "bytes=0-12a" } }, std::nullopt }, { {}, std::nullopt } }) {
        EXPECT_EQ(DriveUploadReplies::rangeEnd(c.headers), c.end);
    }

    struct RetryCase {
        QString value;
        std::optional<double> seconds;
    };
    const QDateTime past = Clock::shared().now().addSecs(-60);
    for (const RetryCase& c : std::vector<RetryCase> { { QStringLiteral(" 120 "), 120.0 },
             { QStringLiteral("-5"), 0.0 }, { past.toString(QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")), 0.0 },
             { QStringLiteral("soon"), std::nullopt } }) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(DriveUploadReplies::retryAfterDelay({ { QStringLiteral("Retry-After"), c.value } }), c.seconds);
    }
    EXPECT_EQ(DriveUploadReplies::retryAfterDelay({}), std::nullopt);

    EXPECT_EQ(DriveUploadReplies::bodyText(QByteArray()), std::nullopt);
    EXPECT_EQ(DriveUploadReplies::bodyText("\xff\xfe"), std::nullopt);
    EXPECT_EQ(DriveUploadReplies::fileID(R"({"id":"abc"})"), QStringLiteral("abc"));
    EXPECT_EQ(DriveUploadReplies::fileID(R"({"id":7})"), std::nullopt);

    const QByteArray badRequest = R"({"error":{"message":"Bad size","errors":[{"reason":"invalid","location":"size"},)"
                                  R"({"reason":"other"},{"location":7}]}})";
    EXPECT_EQ(DriveUploadReplies::badRequestDetail(badRequest),
        QStringLiteral("HTTP 400 Bad Request: Bad size (reasons: invalid, other) [locations: size]"));
    EXPECT_EQ(DriveUploadReplies::badRequestDetail("not json"), QStringLiteral("HTTP 400 Bad Request"));
}

TEST(DriveLogText, ShortensLongTextsWithoutSplittingACharacter)
{
    EXPECT_EQ(DriveLogText::shortened(QStringLiteral("abcdef")), QStringLiteral("abcdef"));
    EXPECT_EQ(DriveLogText::shortened(QStringLiteral("report-2024.pdf")), QStringLiteral("rep…pdf"));
    EXPECT_EQ(DriveLogText::shortened(QStringLiteral("unknown")), QStringLiteral("unk…own"));
    // "e" with a combining accent is one character; so is a flag made of two code points.
    const QString accented = QStringLiteral("e\u0301e\u0301e\u0301xxe\u0301e\u0301e\u0301");
    EXPECT_EQ(DriveLogText::shortened(accented), QStringLiteral("e\u0301e\u0301e\u0301…e\u0301e\u0301e\u0301"));
    const QString flags = QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7abc\U0001F1EE\U0001F1F9x");
    EXPECT_EQ(DriveLogText::shortened(flags),
        QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7a…c\U0001F1EE\U0001F1F9x"));
    EXPECT_EQ(DriveLogText::shortened(QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7abcd")),
        QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7abcd"))
        << "six characters, ten code units";
}

TEST(DriveRequestRetry, OnlyFailuresThatNoRetryCuresEndALoop)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool nonRetryable;
    };
    const std::vector<Case> cases {
        { "permanent 400", std::make_exception_ptr(TarnwickError::permanentFailure(QStringLiteral("x"), 400)), true },
        { "permanent 410", std::make_exception_ptr(TarnwickError::permanentFailure(QStringLiteral("x"), 410)), true },
        { "permanent 409", std::make_exception_ptr(TarnwickError::permanentFailure(QStringLiteral("x"), 409)), false },
        { "permanent, no status", std::make_exception_ptr(TarnwickError::permanentFailure(QStringLiteral("x"))),
            false },
        { "http 404", std::make_exception_ptr(TarnwickError::httpError(404)), true },
        { "http 412", std::make_exception_ptr(TarnwickError::httpError(412)), false },
        { "auth", std::make_exception_ptr(TarnwickError::authFailure(QStringLiteral("x"))), true },
        { "invalid session", std::make_exception_ptr(TarnwickError::invalidSession(QStringLiteral("x"))), true },
        { "quota", std::make_exception_ptr(TarnwickError::quotaExceeded()), true },
        { "aborted", std::make_exception_ptr(TarnwickError::aborted()), true },
        { "retryable", std::make_exception_ptr(TarnwickError::retryableFailure(QStringLiteral("x"), 503)), false },
        { "unexpected response", std::make_exception_ptr(TarnwickError::unexpectedResponse(QStringLiteral("x"))),
            false },
        { "upload error aborted", std::make_exception_ptr(DriveUploadError::aborted()), false },
        { "upload error quota", std::make_exception_ptr(DriveUploadError::quotaExceeded()), false },
        { "transport", std::make_exception_ptr(NetworkRequestError(NetworkRequestError::timedOut, QStringLiteral("x"))),
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DriveRequestRetry::isNonRetryable(c.error), c.nonRetryable);
    }
}

class DriveRequestRetryTest : public DriveUploadTest {
public:
    DriveRequest statusQuery()
    {
        return DriveResumableSession::statusQuery(openSession(patternBytes(1000), 0), 1000, token);
    }
    HttpReply send(DriveRequest request, int maxRetries)
    {
        return runTask(DriveRequestRetry::sendWithRetry(
            std::move(request), std::make_shared<DriveUploadSession>(2), maxRetries, 0.5));
    }
    int chunkRequests() { return requests(QStringLiteral("drive.upload.chunk")); }

    TestThreadSleeper sleeper;
    FixedRandomSource random { { 0.0 } };
};

TEST_F(DriveRequestRetryTest, RepeatsOnlyWhatWaitingCanCure)
{
    const DriveRequest query = statusQuery();

    EXPECT_THROW(send(query, -1), DriveUploadError) << "no try allowed";
    EXPECT_EQ(chunkRequests(), 0);

    faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 503 },
        { QStringLiteral("count"), -1 } });
    try {
        send(query, 0);
        ADD_FAILURE() << "a failing server answered";
    } catch (const DriveUploadError& error) {
        EXPECT_EQ(error.errorCase(), DriveUploadError::Case::aborted);
    }
    EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 1100ms })) << "a wait follows every failure";
    cloud.control("DELETE", QStringLiteral("/faults"));

    faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 403 },
        { QStringLiteral("reason"), QStringLiteral("userRateLimitExceeded") }, { QStringLiteral("count"), 1 } });
    EXPECT_EQ(send(query, 3).status, 308);
    EXPECT_TRUE(loggedText().contains(
        QStringLiteral("[DriveUploader] request received 403 (Rate Limit) — will retry attempt=1")));

    faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 403 },
        { QStringLiteral("reason"), QStringLiteral("insufficientPermissions") }, { QStringLiteral("count"), 1 } });
    const int before = chunkRequests();
    EXPECT_EQ(send(query, 3).status, 403) << "a refusal is returned, not retried";
    EXPECT_EQ(chunkRequests() - before, 1);
}

} // namespace
} // namespace tarnwick::test
