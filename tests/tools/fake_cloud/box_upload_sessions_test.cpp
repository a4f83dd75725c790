// Box's chunked uploads: sessions, parts with their SHA-1 digests, the part listing, the commit and its 202s.

#include "box_test_client.h"
#include "drive_test_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

constexpr qint64 partSize = 64 * 1024;

QString errorCode(const FakeCloudProcess::Reply& reply)
{
    return reply.json().value(QStringLiteral("code")).toString();
}

QJsonObject partOf(const FakeCloudProcess::Reply& reply)
{
    return reply.json().value(QStringLiteral("part")).toObject();
}

class BoxUploadSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        setBoxSettings(
            cloud, { { QStringLiteral("partSize"), partSize }, { QStringLiteral("minimumSessionFileSize"), 1 } });
    }

    // Opens a session for `content` and answers its id.
    QString open(const QByteArray& content, const QString& name = QStringLiteral("big.bin")) const
    {
        const FakeCloudProcess::Reply created = box.createSession(QStringLiteral("0"), name, content.size());
        EXPECT_EQ(created.status, 201) << created.body.toStdString();
        return created.json().value(QStringLiteral("id")).toString();
    }

    QByteArray contentOf(const QString& fileId)
    {
        return cloud.control("GET", QStringLiteral("/box/accounts/ada@example.com/files/%1/content").arg(fileId)).body;
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    BoxTestClient box { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), { QStringLiteral("root_readwrite") }) };
};

TEST_F(BoxUploadSessions, PartsInAnyOrderMakeTheFileAtCommit)
{
    const QByteArray content = testBytes(3 * partSize + 1234);
    // The part size is Box's to choose, whatever the client asks for.
    const FakeCloudProcess::Reply created = box.upload("POST", QStringLiteral("/api/2.0/files/upload_sessions"),
        QJsonDocument(QJsonObject { { QStringLiteral("folder_id"), QStringLiteral("0") },
                          { QStringLiteral("file_name"), QStringLiteral("big.bin") },
                          { QStringLiteral("file_size"), content.size() }, { QStringLiteral("part_size"), 10485760 } })
            .toJson(QJsonDocument::Compact));
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QJsonObject session = created.json();
    EXPECT_EQ(session.value(QStringLiteral("type")).toString(), QStringLiteral("upload_session"));
    EXPECT_EQ(session.value(QStringLiteral("part_size")).toInteger(), partSize);
    EXPECT_EQ(session.value(QStringLiteral("total_parts")).toInt(), 4);
    const QString id = session.value(QStringLiteral("id")).toString();
    EXPECT_TRUE(session.value(QStringLiteral("session_endpoints"))
                    .toObject()
                    .value(QStringLiteral("commit"))
                    .toString()
                    .endsWith(QStringLiteral("/api/2.0/files/upload_sessions/") + id + QStringLiteral("/commit")));

    QJsonArray parts;
    for (const qint64 index : { 3, 1, 0, 2 }) {
        const qint64 offset = index * partSize;
        const FakeCloudProcess::Reply part = box.putPart(id, content.mid(offset, partSize), offset, content.size());
        ASSERT_EQ(part.status, 200) << part.body.toStdString();
        EXPECT_EQ(partOf(part).value(QStringLiteral("offset")).toInteger(), offset);
        EXPECT_EQ(partOf(part).value(QStringLiteral("sha1")).toString(), sha1Hex(content.mid(offset, partSize)));
        parts.append(partOf(part));
    }

    // The listing pages by offset and lists the parts by offset.
    const FakeCloudProcess::Reply firstPage = box.listParts(id, 0, 3);
    ASSERT_EQ(firstPage.status, 200);
    EXPECT_EQ(firstPage.json().value(QStringLiteral("total_count")).toInt(), 4);
    const QJsonArray listed = firstPage.json().value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[1].toObject().value(QStringLiteral("offset")).toInteger(), partSize);
    EXPECT_EQ(box.listParts(id, 3, 3).json().value(QStringLiteral("entries")).toArray().size(), 1);
    EXPECT_EQ(box.upload("GET", QStringLiteral("/api/2.0/files/upload_sessions/") + id)
                  .json()
                  .value(QStringLiteral("num_parts_processed"))
                  .toInt(),
        4);

    // Each part's "sha1" must be the hexadecimal digest Box answered for it: any other form of it, or another
    // digest, is refused.
    const QJsonObject answered = parts[0].toObject();
    struct Refusal {
        const char* name;
        QString sha1;
    };
    for (const Refusal& refusal : { Refusal { "Base64", sha1Base64(content.mid(3 * partSize)) },
             Refusal { "another part's digest", sha1Hex(content.mid(0, partSize)) },
             Refusal { "hex cut short", answered.value(QStringLiteral("sha1")).toString().left(39) },
             Refusal { "none", QString() } }) {
        SCOPED_TRACE(refusal.name);
        QJsonObject wrong = answered;
        if (refusal.sha1.isNull())
            wrong.remove(QStringLiteral("sha1"));
        else
            wrong.insert(QStringLiteral("sha1"), refusal.sha1);
        QJsonArray refusedParts = parts;
        refusedParts[0] = wrong;
        const FakeCloudProcess::Reply refused = box.commit(id, refusedParts, content);
        EXPECT_EQ(refused.status, 400) << refused.body.toStdString();
    }

    // The parts as Box answered them commit, in any order, with the hex in either letter case.
    QJsonObject upperCase = answered;
    upperCase.insert(QStringLiteral("sha1"), answered.value(QStringLiteral("sha1")).toString().toUpper());
    parts[0] = upperCase;
    const FakeCloudProcess::Reply committed = box.commit(id, parts, content);
    ASSERT_EQ(committed.status, 201) << committed.body.toStdString();
    const QJsonObject file = committed.json().value(QStringLiteral("entries")).toArray().first().toObject();
    EXPECT_EQ(file.value(QStringLiteral("name")).toString(), QStringLiteral("big.bin"));
    EXPECT_EQ(file.value(QStringLiteral("sha1")).toString(), sha1Hex(content));
    EXPECT_EQ(contentOf(file.value(QStringLiteral("id")).toString()), content);

    // A commit sent again (its answer was lost) is answered alike; the session takes no more parts.
    EXPECT_EQ(uploadedId(box.commit(id, parts, content)), file.value(QStringLiteral("id")).toString());
    EXPECT_EQ(box.putPart(id, content.left(partSize), 0, content.size()).status, 404);
}

TEST_F(BoxUploadSessions, EveryPartIsCheckedAgainstTheSessionAndItsDigest)
{
    const qint64 total = 2 * partSize + 100;
    const QByteArray content = testBytes(total);
    const QString id = open(content);
    struct Case {
        const char* what;
        qint64 offset;
        qint64 length;
        qint64 total;
        QString digest; // "" for the right one
        int status;
        QString code;
    };
    const QList<Case> cases {
        { "not at a multiple of the part size", 100, partSize, total, {}, 416,
            QStringLiteral("requested_range_not_satisfiable") },
        { "shorter than the part size, not last", 0, partSize - 1, total, {}, 416,
            QStringLiteral("requested_range_not_satisfiable") },
        { "longer than the part size", 0, partSize + 1, total, {}, 416,
            QStringLiteral("requested_range_not_satisfiable") },
        { "another total", 0, partSize, total + 1, {}, 416, QStringLiteral("requested_range_not_satisfiable") },
        { "digest of other bytes", 0, partSize, total, sha1Base64("other"), 400, QStringLiteral("digest_mismatch") },
        { "digest in hex", 0, partSize, total, sha1Hex(content.left(partSize)), 400, QStringLiteral("invalid_digest") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const QByteArray bytes = content.mid(testCase.offset, testCase.length).leftJustified(testCase.length, 'x');
        const FakeCloudProcess::Reply reply
            = box.upload("PUT", QStringLiteral("/api/2.0/files/upload_sessions/") + id, bytes,
                { { QStringLiteral("Content-Range"),
                      QStringLiteral("bytes %1-%2/%3")
                          .arg(testCase.offset)
                          .arg(testCase.offset + testCase.length - 1)
                          .arg(testCase.total) },
                    { QStringLiteral("Digest"),
                        QStringLiteral("sha=") + (testCase.digest.isEmpty() ? sha1Base64(bytes) : testCase.digest) } });
        EXPECT_EQ(reply.status, testCase.status) << reply.body.toStdString();
        EXPECT_EQ(errorCode(reply), testCase.code);
    }
    const FakeCloudProcess::Reply noDigest
        = box.upload("PUT", QStringLiteral("/api/2.0/files/upload_sessions/") + id, content.left(partSize),
            { { QStringLiteral("Content-Range"), QStringLiteral("bytes 0-%1/%2").arg(partSize - 1).arg(total) } });
    EXPECT_EQ(noDigest.status, 400);
    EXPECT_EQ(errorCode(noDigest), QStringLiteral("missing_digest"));
    // None of them left a part behind.
    EXPECT_EQ(box.listParts(id).json().value(QStringLiteral("total_count")).toInt(), 0);

    // The last part may be short; the same part sent again is answered as before, other bytes for it are refused.
    const FakeCloudProcess::Reply last = box.putPart(id, content.mid(2 * partSize), 2 * partSize, total);
    ASSERT_EQ(last.status, 200) << last.body.toStdString();
    const FakeCloudProcess::Reply again = box.putPart(id, content.mid(2 * partSize), 2 * partSize, total);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(partOf(again), partOf(last));
    EXPECT_EQ(box.putPart(id, QByteArray(100, 'z'), 2 * partSize, total).status, 409);
    EXPECT_EQ(box.listParts(id).json().value(QStringLiteral("total_count")).toInt(), 1);
}

TEST_F(BoxUploadSessions, CommitNeedsExactlyTheHeldPartsAndTheWholeFileDigest)
{
    const QByteArray content = testBytes(2 * partSize + 10);
    const QString id = open(content);
    QJsonArray parts;
    for (qint64 offset = 0; offset < content.size(); offset += partSize)
        parts.append(partOf(box.putPart(id, content.mid(offset, partSize), offset, content.size())));

    QJsonObject forged = parts[1].toObject();
    forged.insert(QStringLiteral("sha1"), sha1Hex("forged"));
    struct Case {
        const char* what;
        QJsonArray parts;
        QByteArray digestOf;
        QString code;
    };
    const QList<Case> cases {
        { "a part left out", QJsonArray { parts[0], parts[2] }, content, QStringLiteral("parts_mismatch") },
        { "a part twice", QJsonArray { parts[0], parts[1], parts[1], parts[2] }, content,
            QStringLiteral("parts_mismatch") },
        { "a part with another sha1", QJsonArray { parts[0], forged, parts[2] }, content,
            QStringLiteral("parts_mismatch") },
        { "the digest of other bytes", parts, content + "!", QStringLiteral("digest_mismatch") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        const FakeCloudProcess::Reply reply = box.commit(id, testCase.parts, testCase.digestOf);
        EXPECT_EQ(reply.status, 400) << reply.body.toStdString();
        EXPECT_EQ(errorCode(reply), testCase.code);
    }
    // The refusals left the session whole.
    const FakeCloudProcess::Reply committed = box.commit(id, parts, content);
    ASSERT_EQ(committed.status, 201) << committed.body.toStdString();
    EXPECT_EQ(contentOf(uploadedId(committed)), content);
}

TEST_F(BoxUploadSessions, CommitAnswers202WhileProcessingAsOftenAsSet)
{
    setBoxSettings(cloud,
        { { QStringLiteral("commitProcessingResponses"), 3 }, { QStringLiteral("commitRetryAfterSeconds"), 2 } });
    const QByteArray content = testBytes(partSize + 1);
    const QString id = open(content);
    QJsonArray parts;
    parts.append(partOf(box.putPart(id, content.left(partSize), 0, content.size())));
    parts.append(partOf(box.putPart(id, content.mid(partSize), partSize, content.size())));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const FakeCloudProcess::Reply processing = box.commit(id, parts, content);
        EXPECT_EQ(processing.status, 202);
        EXPECT_EQ(processing.headers.value(QStringLiteral("retry-after")), QStringLiteral("2"));
    }
    EXPECT_EQ(box.commit(id, parts, content).status, 201);
    EXPECT_EQ(cloud.requestCount(QStringLiteral("box.sessions.commit")), 4);
}

TEST_F(BoxUploadSessions, SessionsAreOpenedOnlyForWhatBoxWouldTake)
{
    ASSERT_EQ(box.uploadNewFile(QStringLiteral("0"), QStringLiteral("taken.bin"), "x").status, 201);
    cloud.control("POST", QStringLiteral("/accounts"),
        { { QStringLiteral("email"), QStringLiteral("small@example.com") }, { QStringLiteral("quotaBytes"), 1000 } });
    BoxTestClient small(
        cloud, cloud.issueToken(QStringLiteral("small@example.com"), { QStringLiteral("root_readwrite") }));
    struct Case {
        const char* what;
        FakeCloudProcess::Reply reply;
        int status;
        QString code;
    };
    const QList<Case> cases {
        { "name in use", box.createSession(QStringLiteral("0"), QStringLiteral("TAKEN.bin"), 5000), 409,
            QStringLiteral("item_name_in_use") },
        { "unknown folder", box.createSession(QStringLiteral("42"), QStringLiteral("a.bin"), 5000), 404,
            QStringLiteral("not_found") },
        { "over quota", small.createSession(QStringLiteral("0"), QStringLiteral("a.bin"), 5000), 403,
            QStringLiteral("storage_limit_exceeded") },
        { "no folder",
            box.upload("POST", QStringLiteral("/api/2.0/files/upload_sessions"),
                R"({"file_name": "a.bin", "file_size": 5000})"),
            400, QStringLiteral("missing_destination") },
        { "no size",
            box.upload("POST", QStringLiteral("/api/2.0/files/upload_sessions"),
                R"({"folder_id": "0", "file_name": "a.bin"})"),
            400, QStringLiteral("missing_file_size") },
        { "size as text",
            box.upload("POST", QStringLiteral("/api/2.0/files/upload_sessions"),
                R"({"folder_id": "0", "file_name": "a.bin", "file_size": "5000"})"),
            400, QStringLiteral("invalid_file_size") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(testCase.reply.status, testCase.status) << testCase.reply.body.toStdString();
        EXPECT_EQ(errorCode(testCase.reply), testCase.code);
    }

    // Box's own minimum is 20,000,000 bytes.
    setBoxSettings(cloud, { { QStringLiteral("minimumSessionFileSize"), 20000000 } });
    const FakeCloudProcess::Reply tooSmall = box.createSession(QStringLiteral("0"), QStringLiteral("a.bin"), 19999999);
    EXPECT_EQ(tooSmall.status, 400);
    EXPECT_EQ(errorCode(tooSmall), QStringLiteral("file_size_too_small"));
    EXPECT_EQ(box.createSession(QStringLiteral("0"), QStringLiteral("a.bin"), 20000000).status, 201);

    // A session is its account's alone.
    const QString id = box.createSession(QStringLiteral("0"), QStringLiteral("b.bin"), 20000000)
                           .json()
                           .value(QStringLiteral("id"))
                           .toString();
    EXPECT_EQ(small.upload("GET", QStringLiteral("/api/2.0/files/upload_sessions/") + id).status, 404);
    EXPECT_EQ(box.upload("GET", QStringLiteral("/api/2.0/files/upload_sessions/") + id).status, 200);
}

TEST_F(BoxUploadSessions, VersionSessionsAddAVersionOfTheFile)
{
    const QString fileId = uploadedId(box.uploadNewFile(QStringLiteral("0"), QStringLiteral("doc.bin"), "old"));
    const QByteArray content = testBytes(partSize + 7);
    const QString path = QStringLiteral("/api/2.0/files/%1/upload_sessions").arg(fileId);
    const QByteArray body
        = QJsonDocument(QJsonObject { { QStringLiteral("file_size"), content.size() } }).toJson(QJsonDocument::Compact);
    EXPECT_EQ(box.upload("POST", path, body, { { QStringLiteral("If-Match"), QStringLiteral("7") } }).status, 412);
    EXPECT_EQ(box.upload("POST", QStringLiteral("/api/2.0/files/999/upload_sessions"), body).status, 404);
    const FakeCloudProcess::Reply created
        = box.upload("POST", path, body, { { QStringLiteral("If-Match"), QStringLiteral("0") } });
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QString id = created.json().value(QStringLiteral("id")).toString();
    QJsonArray parts;
    parts.append(partOf(box.putPart(id, content.left(partSize), 0, content.size())));
    parts.append(partOf(box.putPart(id, content.mid(partSize), partSize, content.size())));
    const FakeCloudProcess::Reply committed = box.commit(id, parts, content);
    ASSERT_EQ(committed.status, 201) << committed.body.toStdString();
    EXPECT_EQ(uploadedId(committed), fileId);
    EXPECT_EQ(contentOf(fileId), content);
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/files/%1/versions").arg(fileId))
                  .json()
                  .value(QStringLiteral("total_count"))
                  .toInt(),
        1);
}

TEST_F(BoxUploadSessions, AbortedAndExpiredSessionsAreGone)
{
    const QByteArray content = testBytes(partSize + 1);
    const QString aborted = open(content, QStringLiteral("a.bin"));
    EXPECT_EQ(box.upload("DELETE", QStringLiteral("/api/2.0/files/upload_sessions/") + aborted).status, 204);
    EXPECT_EQ(box.putPart(aborted, content.left(partSize), 0, content.size()).status, 404);

    for (const int status : { 404, 410 }) {
        SCOPED_TRACE(status);
        const QString id = open(content, QStringLiteral("e%1.bin").arg(status));
        ASSERT_EQ(box.putPart(id, content.left(partSize), 0, content.size()).status, 200);
        ASSERT_EQ(cloud
                      .control("POST", QStringLiteral("/sessions/expire"),
                          { { QStringLiteral("id"), id }, { QStringLiteral("status"), status } })
                      .json()
                      .value(QStringLiteral("expired"))
                      .toInt(),
            1);
        EXPECT_EQ(box.putPart(id, content.mid(partSize), partSize, content.size()).status, status);
        EXPECT_EQ(box.listParts(id).status, status);
        EXPECT_EQ(box.commit(id, {}, content).status, status);
    }
}

TEST_F(BoxUploadSessions, AnInterruptedPartIsNotHeldAndCanBeSentAgain)
{
    const QByteArray content = testBytes(3 * partSize);
    const QString id = open(content);
    QJsonArray parts;
    parts.append(partOf(box.putPart(id, content.left(partSize), 0, content.size())));
    cloud.addFault(
        { { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/api/2.0/files/upload_sessions/*") },
            { QStringLiteral("afterBytes"), partSize / 2 } });
    EXPECT_EQ(box.putPart(id, content.mid(partSize, partSize), partSize, content.size()).status, 0);
    EXPECT_EQ(box.listParts(id).json().value(QStringLiteral("total_count")).toInt(), 1);
    for (qint64 offset = partSize; offset < content.size(); offset += partSize)
        parts.append(partOf(box.putPart(id, content.mid(offset, partSize), offset, content.size())));
    const FakeCloudProcess::Reply committed = box.commit(id, parts, content);
    ASSERT_EQ(committed.status, 201) << committed.body.toStdString();
    EXPECT_EQ(contentOf(uploadedId(committed)), content);
}

TEST(BoxUploadSessionsRestart, ASessionAndItsPartsSurviveARestartOfTheFake)
{
    QTemporaryDir data;
    FakeCloudProcess::Options options;
    options.dataDirectory = data.path();
    FakeCloudProcess cloud(options);
    cloud.createAccount(QStringLiteral("ada@example.com"));
    const QString token = cloud.issueToken(QStringLiteral("ada@example.com"), { QStringLiteral("root_readwrite") });
    setBoxSettings(
        cloud, { { QStringLiteral("partSize"), partSize }, { QStringLiteral("minimumSessionFileSize"), 1 } });
    const QByteArray content = testBytes(2 * partSize + 3);
    const QString id = BoxTestClient(cloud, token)
                           .createSession(QStringLiteral("0"), QStringLiteral("kept.bin"), content.size())
                           .json()
                           .value(QStringLiteral("id"))
                           .toString();
    QJsonArray parts;
    parts.append(
        partOf(BoxTestClient(cloud, token).putPart(id, content.mid(partSize, partSize), partSize, content.size())));

    cloud.restart();
    BoxTestClient box(cloud, token);
    ASSERT_EQ(box.listParts(id).json().value(QStringLiteral("total_count")).toInt(), 1);
    parts.append(partOf(box.putPart(id, content.left(partSize), 0, content.size())));
    parts.append(partOf(box.putPart(id, content.mid(2 * partSize), 2 * partSize, content.size())));
    const FakeCloudProcess::Reply committed = box.commit(id, parts, content);
    ASSERT_EQ(committed.status, 201) << committed.body.toStdString();
    EXPECT_EQ(
        cloud
            .control("GET", QStringLiteral("/box/accounts/ada@example.com/files/%1/content").arg(uploadedId(committed)))
            .body,
        content);
}

} // namespace
} // namespace tarnwick::test
