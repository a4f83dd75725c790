// Drive's resumable upload protocol as the fake serves it: chunks, 308 with Range, status queries, interruptions.

#include "drive_test_client.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

constexpr qint64 granule = 256 * 1024;

class ResumableUpload : public ::testing::Test {
protected:
    QJsonObject fileMetadata(const QString& name = QStringLiteral("data.bin")) const
    {
        return { { QStringLiteral("name"), name } };
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    QString token = cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveScope });
    DriveTestClient drive { cloud, token };
};

TEST_F(ResumableUpload, InterruptedChunkResumesFromTheByteTheStatusQueryReports)
{
    const QByteArray content = testBytes(3 * 2 * granule + 1000);
    const QString session = drive.startUpload(fileMetadata(), content.size());
    ASSERT_FALSE(session.isEmpty());

    const FakeCloudProcess::Reply first = drive.putChunk(session, content.left(2 * granule), 0, content.size());
    ASSERT_EQ(first.status, 308);
    EXPECT_EQ(first.headers.value(QStringLiteral("range")), QStringLiteral("bytes=0-524287"));

    // The link drops 300000 bytes into the second chunk: the client gets no answer at all.
    cloud.addFault(
        { { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/upload/drive/v3/files*") },
            { QStringLiteral("afterBytes"), 300000 } });
    const FakeCloudProcess::Reply dropped
        = drive.putChunk(session, content.mid(2 * granule, 2 * granule), 2 * granule, content.size());
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(cloud.faultHits(QStringLiteral("reset")), 1);

    // What arrived is kept down to a 256 KiB boundary, and the status query says so.
    const FakeCloudProcess::Reply status = drive.queryStatus(session, content.size());
    ASSERT_EQ(status.status, 308);
    const qint64 held = 3 * granule;
    EXPECT_EQ(status.headers.value(QStringLiteral("range")), QStringLiteral("bytes=0-%1").arg(held - 1));

    const FakeCloudProcess::Reply last = drive.putChunk(session, content.mid(held), held, content.size());
    ASSERT_EQ(last.status, 201) << last.body.toStdString();
    const QString fileId = last.json().value(QStringLiteral("id")).toString();
    const FakeCloudProcess::Reply stored = drive.get(QStringLiteral("/drive/v3/files/") + fileId,
        { { QStringLiteral("fields"), QStringLiteral("size,md5Checksum") } });
    EXPECT_EQ(stored.json().value(QStringLiteral("size")).toString(), QString::number(content.size()));
    EXPECT_EQ(stored.json().value(QStringLiteral("md5Checksum")).toString(), md5Hex(content));
    const FakeCloudProcess::Reply media = drive.get(
        QStringLiteral("/drive/v3/files/") + fileId, { { QStringLiteral("alt"), QStringLiteral("media") } });
    EXPECT_EQ(media.body, content);
}

TEST_F(ResumableUpload, StatusQueryOfAnEmptySessionHasNoRange)
{
    const QString session = drive.startUpload(fileMetadata(), 5 * granule);
    const FakeCloudProcess::Reply status = drive.queryStatus(session, 5 * granule);
    EXPECT_EQ(status.status, 308);
    EXPECT_FALSE(status.headers.contains(QStringLiteral("range")));
}

struct ChunkCase {
    const char* name;
    qint64 total;
    qint64 held; // bytes sent before the chunk under test
    qint64 first;
    qint64 length;
    int expectedStatus;
};

void PrintTo(const ChunkCase& rule, std::ostream* out)
{
    *out << rule.name;
}

class ChunkRules : public ResumableUpload, public ::testing::WithParamInterface<ChunkCase> { };

TEST_P(ChunkRules, AreEnforcedOnEveryChunk)
{
    const ChunkCase& rule = GetParam();
    const QString session = drive.startUpload(fileMetadata(), rule.total);
    if (rule.held > 0) {
        ASSERT_EQ(drive.putChunk(session, testBytes(rule.held), 0, rule.total).status, 308);
    }
    const FakeCloudProcess::Reply reply = drive.putChunk(session, testBytes(rule.length), rule.first, rule.total);
    EXPECT_EQ(reply.status, rule.expectedStatus) << reply.body.toStdString();
    if (rule.expectedStatus == 400) {
        EXPECT_EQ(reply.json()
                      .value(QStringLiteral("error"))
                      .toObject()
                      .value(QStringLiteral("errors"))
                      .toArray()
                      .first()
                      .toObject()
                      .value(QStringLiteral("reason"))
                      .toString(),
            QStringLiteral("badRequest"));
    }
}

INSTANTIATE_TEST_SUITE_P(Drive, ChunkRules,
    ::testing::Values(ChunkCase { "nonMultipleRefused", 10 * granule, 0, 0, granule + 1, 400 },
        ChunkCase { "smallNonFinalRefused", 10 * granule, 0, 0, 1000, 400 },
        ChunkCase { "multipleAccepted", 10 * granule, 0, 0, 2 * granule, 308 },
        ChunkCase { "shortFinalAccepted", granule + 10, granule, granule, 10, 201 },
        ChunkCase { "wholeFileInOneChunk", 1000, 0, 0, 1000, 201 },
        ChunkCase { "gapRefused", 10 * granule, granule, 2 * granule, granule, 400 },
        ChunkCase { "pastTheEndRefused", 2 * granule, granule, granule, 2 * granule, 400 }),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ResumableUpload, ResentOverlapIsSkippedAndTheContentStaysRight)
{
    const QByteArray content = testBytes(4 * granule);
    const QString session = drive.startUpload(fileMetadata(), content.size());
    ASSERT_EQ(drive.putChunk(session, content.left(2 * granule), 0, content.size()).status, 308);
    const FakeCloudProcess::Reply last = drive.putChunk(session, content.mid(granule), granule, content.size());
    ASSERT_EQ(last.status, 201);
    const FakeCloudProcess::Reply media
        = drive.get(QStringLiteral("/drive/v3/files/") + last.json().value(QStringLiteral("id")).toString(),
            { { QStringLiteral("alt"), QStringLiteral("media") } });
    EXPECT_EQ(md5Hex(media.body), md5Hex(content));
}

TEST_F(ResumableUpload, ShortRangeMakesTheClientResendTheTail)
{
    const QByteArray content = testBytes(4 * granule + 77);
    const QString session = drive.startUpload(fileMetadata(), content.size());
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("shortRange") },
        { QStringLiteral("method"), QStringLiteral("PUT") },
        { QStringLiteral("path"), QStringLiteral("/upload/drive/v3/files") }, { QStringLiteral("shortBy"), granule } });
    const FakeCloudProcess::Reply first = drive.putChunk(session, content.left(2 * granule), 0, content.size());
    ASSERT_EQ(first.status, 308);
    EXPECT_EQ(first.headers.value(QStringLiteral("range")), QStringLiteral("bytes=0-262143"));
    EXPECT_EQ(cloud.faultHits(QStringLiteral("shortRange")), 1);

    const FakeCloudProcess::Reply last = drive.putChunk(session, content.mid(granule), granule, content.size());
    ASSERT_EQ(last.status, 201);
    const FakeCloudProcess::Reply media
        = drive.get(QStringLiteral("/drive/v3/files/") + last.json().value(QStringLiteral("id")).toString(),
            { { QStringLiteral("alt"), QStringLiteral("media") } });
    EXPECT_EQ(media.body, content);
}

TEST_F(ResumableUpload, ExpiredSessionsAnswerTheirStatusAndTakeNoBytes)
{
    for (const int status : { 404, 410 }) {
        SCOPED_TRACE(status);
        const QString session = drive.startUpload(fileMetadata(), 2 * granule);
        ASSERT_EQ(drive.putChunk(session, testBytes(granule), 0, 2 * granule).status, 308);
        ASSERT_EQ(
            cloud
                .control("POST", QStringLiteral("/sessions/expire"),
                    { { QStringLiteral("id"), QUrlQuery(QUrl(session)).queryItemValue(QStringLiteral("upload_id")) },
                        { QStringLiteral("status"), status } })
                .json()
                .value(QStringLiteral("expired"))
                .toInt(),
            1);
        EXPECT_EQ(drive.queryStatus(session, 2 * granule).status, status);
        EXPECT_EQ(drive.putChunk(session, testBytes(granule), granule, 2 * granule).status, status);
    }
    EXPECT_EQ(drive
                  .putChunk(QStringLiteral("/upload/drive/v3/files?uploadType=resumable&upload_id=unknown"),
                      testBytes(granule), 0, 2 * granule)
                  .status,
        404);
}

TEST_F(ResumableUpload, TotalThatDiffersFromTheAnnouncedLengthIsRefused)
{
    const QString session = drive.startUpload(fileMetadata(), 2 * granule);
    EXPECT_EQ(drive.putChunk(session, testBytes(granule), 0, 3 * granule).status, 400);
}

TEST_F(ResumableUpload, PatchSessionAddsARevisionAndNeverTakesParents)
{
    const FakeCloudProcess::Reply created = drive.upload(fileMetadata(), testBytes(1000, 1), granule);
    ASSERT_EQ(created.status, 201);
    const QString fileId = created.json().value(QStringLiteral("id")).toString();

    const FakeCloudProcess::Reply withParents = drive.send("PATCH", QStringLiteral("/upload/drive/v3/files/") + fileId,
        { { QStringLiteral("uploadType"), QStringLiteral("resumable") } }, R"({"parents":["root"]})",
        { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } });
    EXPECT_EQ(withParents.status, 403);

    const FakeCloudProcess::Reply updated = drive.upload(fileMetadata(), testBytes(2000, 2), granule, fileId);
    ASSERT_EQ(updated.status, 200);
    EXPECT_EQ(updated.json().value(QStringLiteral("id")).toString(), fileId);
}

TEST_F(ResumableUpload, SessionOfAnotherHostOrMissingTokenIsNotServed)
{
    DriveTestClient anonymous(cloud, {});
    const FakeCloudProcess::Reply refused = anonymous.send("POST", QStringLiteral("/upload/drive/v3/files"),
        { { QStringLiteral("uploadType"), QStringLiteral("resumable") } });
    EXPECT_EQ(refused.status, 401);
    // The upload path lives on the API host only.
    EXPECT_EQ(cloud
                  .request(QStringLiteral("google-oauth2"), "POST",
                      QStringLiteral("/upload/drive/v3/files?uploadType=resumable"))
                  .status,
        404);
}

} // namespace
} // namespace tarnwick::test
