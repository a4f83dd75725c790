// files.get/create/update/delete/copy and revisions, as Drive v3 documents them.

#include "drive_test_client.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

constexpr qint64 granule = 256 * 1024;

class FilesAndRevisions : public ::testing::Test {
protected:
    QString createFolder(const QString& name, const QString& parent)
    {
        const FakeCloudProcess::Reply reply = drive.sendJson("POST", QStringLiteral("/drive/v3/files"),
            { { QStringLiteral("name"), name },
                { QStringLiteral("mimeType"), QStringLiteral("application/vnd.google-apps.folder") },
                { QStringLiteral("parents"), QJsonArray { parent } } },
            { { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json().value(QStringLiteral("id")).toString();
    }

    QJsonArray revisions(const QString& fileId)
    {
        return drive
            .get(QStringLiteral("/drive/v3/files/%1/revisions").arg(fileId),
                { { QStringLiteral("fields"), QStringLiteral("revisions(id,modifiedTime,size,originalFilename)") },
                    { QStringLiteral("pageSize"), QStringLiteral("100") } })
            .json()
            .value(QStringLiteral("revisions"))
            .toArray();
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    DriveTestClient drive { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"),
            { FakeCloudProcess::driveFileScope, FakeCloudProcess::driveAppDataScope }) };
};

TEST_F(FilesAndRevisions, AnEmptyFileAnswersWithABodyOfLengthZero)
{
    const QString fileId = cloud
                               .seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("root"),
                                   { QJsonObject { { QStringLiteral("name"), QStringLiteral("empty") },
                                       { QStringLiteral("content"), QString() } } })
                               .at(0)
                               .toObject()
                               .value(QStringLiteral("id"))
                               .toString();
    const FakeCloudProcess::Reply media = drive.get(
        QStringLiteral("/drive/v3/files/") + fileId, { { QStringLiteral("alt"), QStringLiteral("media") } });
    EXPECT_EQ(media.status, 200);
    EXPECT_EQ(media.headers.value(QStringLiteral("content-length")), QStringLiteral("0"));
    EXPECT_TRUE(media.body.isEmpty());
}

TEST_F(FilesAndRevisions, EveryPatchUploadAddsARevisionThatCanBeDownloaded)
{
    const QString folder = createFolder(QStringLiteral("TarnwickBackup"), QStringLiteral("appDataFolder"));
    const QByteArray first = testBytes(granule + 5, 1);
    const FakeCloudProcess::Reply created = drive.upload({ { QStringLiteral("name"), QStringLiteral("notes.txt") },
                                                             { QStringLiteral("parents"), QJsonArray { folder } } },
        first, granule);
    ASSERT_EQ(created.status, 201);
    const QString fileId = created.json().value(QStringLiteral("id")).toString();
    const QByteArray second = testBytes(3 * granule, 2);
    const QByteArray third = testBytes(10, 3);
    ASSERT_EQ(drive.upload({}, second, granule, fileId).status, 200);
    ASSERT_EQ(
        drive.upload({ { QStringLiteral("name"), QStringLiteral("notes.txt") } }, third, granule, fileId).status, 200);

    const QJsonArray listed = revisions(fileId);
    ASSERT_EQ(listed.size(), 3);
    const QList<QByteArray> contents { first, second, third };
    for (int i = 0; i < 3; ++i) {
        const QString revisionId = listed[i].toObject().value(QStringLiteral("id")).toString();
        EXPECT_EQ(listed[i].toObject().value(QStringLiteral("size")).toString(), QString::number(contents[i].size()));
        const FakeCloudProcess::Reply media
            = drive.get(QStringLiteral("/drive/v3/files/%1/revisions/%2").arg(fileId, revisionId),
                { { QStringLiteral("alt"), QStringLiteral("media") } });
        EXPECT_EQ(media.body, contents[i]) << "revision " << i;
    }
    EXPECT_EQ(
        drive.get(QStringLiteral("/drive/v3/files/") + fileId, { { QStringLiteral("alt"), QStringLiteral("media") } })
            .body,
        third);
    const FakeCloudProcess::Reply head = drive.get(QStringLiteral("/drive/v3/files/") + fileId,
        { { QStringLiteral("fields"), QStringLiteral("headRevisionId,size,md5Checksum") } });
    EXPECT_EQ(head.json().value(QStringLiteral("headRevisionId")).toString(),
        listed[2].toObject().value(QStringLiteral("id")).toString());

    // files.get has no revisionId: asking for one there is refused instead of quietly answering the head.
    EXPECT_EQ(
        drive
            .get(QStringLiteral("/drive/v3/files/") + fileId,
                { { QStringLiteral("alt"), QStringLiteral("media") },
                    { QStringLiteral("revisionId"), listed[0].toObject().value(QStringLiteral("id")).toString() } })
            .status,
        400);
}

TEST_F(FilesAndRevisions, OldRevisionsCanBeDeletedButNotTheLastOne)
{
    const FakeCloudProcess::Reply created
        = drive.upload({ { QStringLiteral("name"), QStringLiteral("a") } }, testBytes(100, 1), granule);
    const QString fileId = created.json().value(QStringLiteral("id")).toString();
    drive.upload({}, testBytes(100, 2), granule, fileId);
    const QJsonArray listed = revisions(fileId);
    ASSERT_EQ(listed.size(), 2);
    const QString older = listed[0].toObject().value(QStringLiteral("id")).toString();
    const QString newer = listed[1].toObject().value(QStringLiteral("id")).toString();

    EXPECT_EQ(drive.send("DELETE", QStringLiteral("/drive/v3/files/%1/revisions/%2").arg(fileId, older)).status, 204);
    EXPECT_EQ(drive.send("DELETE", QStringLiteral("/drive/v3/files/%1/revisions/%2").arg(fileId, older)).status, 404);
    EXPECT_EQ(drive.send("DELETE", QStringLiteral("/drive/v3/files/%1/revisions/%2").arg(fileId, newer)).status, 403);
    EXPECT_EQ(revisions(fileId).size(), 1);
}

TEST_F(FilesAndRevisions, FieldSelectorsAnswerAtLeastWhatTheyAskFor)
{
    const QString folder = createFolder(QStringLiteral("TarnwickBackup"), QStringLiteral("appDataFolder"));
    const FakeCloudProcess::Reply created = drive.upload(
        { { QStringLiteral("name"), QStringLiteral("f.bin") }, { QStringLiteral("parents"), QJsonArray { folder } },
            { QStringLiteral("appProperties"),
                QJsonObject { { QStringLiteral("tarnwick_is_encrypted"), QStringLiteral("true") } } } },
        testBytes(10), granule);
    const QString fileId = created.json().value(QStringLiteral("id")).toString();

    struct Case {
        QString fields;
        QStringList present;
        QStringList absent;
    };
    const QList<Case> cases {
        { QStringLiteral("parents"), { QStringLiteral("parents") }, { QStringLiteral("id"), QStringLiteral("name") } },
        { QStringLiteral("spaces"), { QStringLiteral("spaces") }, { QStringLiteral("parents") } },
        { QStringLiteral("mimeType,appProperties"), { QStringLiteral("mimeType"), QStringLiteral("appProperties") },
            { QStringLiteral("size") } },
        { QStringLiteral("id,name,size,modifiedTime,mimeType"),
            { QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("modifiedTime") },
            { QStringLiteral("parents") } },
        { QString(),
            { QStringLiteral("kind"), QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("mimeType") },
            { QStringLiteral("parents"), QStringLiteral("size") } },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.fields.toStdString());
        Query query;
        if (!testCase.fields.isEmpty())
            query.append({ QStringLiteral("fields"), testCase.fields });
        const QJsonObject json = drive.get(QStringLiteral("/drive/v3/files/") + fileId, query).json();
        for (const QString& name : testCase.present)
            EXPECT_TRUE(json.contains(name)) << name.toStdString();
        for (const QString& name : testCase.absent)
            EXPECT_FALSE(json.contains(name)) << name.toStdString();
    }
    const QJsonObject spaces = drive
                                   .get(QStringLiteral("/drive/v3/files/") + fileId,
                                       { { QStringLiteral("fields"), QStringLiteral("spaces") } })
                                   .json();
    EXPECT_EQ(spaces.value(QStringLiteral("spaces")).toArray(), QJsonArray { QStringLiteral("appDataFolder") });
    const QJsonObject properties = drive
                                       .get(QStringLiteral("/drive/v3/files/") + fileId,
                                           { { QStringLiteral("fields"), QStringLiteral("appProperties") } })
                                       .json();
    EXPECT_EQ(properties.value(QStringLiteral("appProperties"))
                  .toObject()
                  .value(QStringLiteral("tarnwick_is_encrypted"))
                  .toString(),
        QStringLiteral("true"));
}

TEST_F(FilesAndRevisions, CopiesFilesButNotFoldersAndDeletesWholeSubtrees)
{
    const QString source = createFolder(QStringLiteral("TarnwickBackup"), QStringLiteral("appDataFolder"));
    const QString target = createFolder(QStringLiteral("Export"), QStringLiteral("root"));
    const QByteArray content = testBytes(1234);
    const QString fileId = drive
                               .upload({ { QStringLiteral("name"), QStringLiteral("photo.jpg") },
                                           { QStringLiteral("parents"), QJsonArray { source } } },
                                   content, granule)
                               .json()
                               .value(QStringLiteral("id"))
                               .toString();

    const FakeCloudProcess::Reply copy = drive.sendJson("POST", QStringLiteral("/drive/v3/files/%1/copy").arg(fileId),
        { { QStringLiteral("name"), QStringLiteral("photo.jpg") },
            { QStringLiteral("parents"), QJsonArray { target } } },
        { { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    ASSERT_EQ(copy.status, 200) << copy.body.toStdString();
    const QString copyId = copy.json().value(QStringLiteral("id")).toString();
    EXPECT_NE(copyId, fileId);
    EXPECT_EQ(
        drive.get(QStringLiteral("/drive/v3/files/") + copyId, { { QStringLiteral("alt"), QStringLiteral("media") } })
            .body,
        content);
    EXPECT_EQ(drive.sendJson("POST", QStringLiteral("/drive/v3/files/%1/copy").arg(source), {}).status, 403);

    EXPECT_EQ(drive.send("DELETE", QStringLiteral("/drive/v3/files/") + source).status, 204);
    EXPECT_EQ(drive.get(QStringLiteral("/drive/v3/files/") + fileId).status, 404);
    EXPECT_EQ(drive.get(QStringLiteral("/drive/v3/files/") + copyId).status, 200);
    const FakeCloudProcess::Reply missing = drive.send("DELETE", QStringLiteral("/drive/v3/files/") + source);
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.contains("\"reason\":\"notFound\""));
}

TEST_F(FilesAndRevisions, UpdatesMoveBetweenParentsAndMergeAppProperties)
{
    const QString a = createFolder(QStringLiteral("a"), QStringLiteral("root"));
    const QString b = createFolder(QStringLiteral("b"), QStringLiteral("root"));
    const QString fileId = drive
                               .upload({ { QStringLiteral("name"), QStringLiteral("x") },
                                           { QStringLiteral("parents"), QJsonArray { a } },
                                           { QStringLiteral("appProperties"),
                                               QJsonObject { { QStringLiteral("k1"), QStringLiteral("v1") },
                                                   { QStringLiteral("k2"), QStringLiteral("v2") } } } },
                                   testBytes(3), granule)
                               .json()
                               .value(QStringLiteral("id"))
                               .toString();
    const FakeCloudProcess::Reply moved = drive.sendJson("PATCH", QStringLiteral("/drive/v3/files/") + fileId,
        { { QStringLiteral("name"), QStringLiteral("y") },
            { QStringLiteral("appProperties"), QJsonObject { { QStringLiteral("k1"), QJsonValue::Null } } } },
        { { QStringLiteral("addParents"), b }, { QStringLiteral("removeParents"), a },
            { QStringLiteral("fields"), QStringLiteral("name,parents,appProperties") } });
    ASSERT_EQ(moved.status, 200) << moved.body.toStdString();
    EXPECT_EQ(moved.json().value(QStringLiteral("name")).toString(), QStringLiteral("y"));
    EXPECT_EQ(moved.json().value(QStringLiteral("parents")).toArray(), QJsonArray { b });
    EXPECT_EQ(moved.json().value(QStringLiteral("appProperties")).toObject(),
        (QJsonObject { { QStringLiteral("k2"), QStringLiteral("v2") } }));

    const FakeCloudProcess::Reply secondParent = drive.sendJson(
        "PATCH", QStringLiteral("/drive/v3/files/") + fileId, {}, { { QStringLiteral("addParents"), a } });
    EXPECT_EQ(secondParent.status, 403);
    EXPECT_EQ(drive
                  .sendJson("PATCH", QStringLiteral("/drive/v3/files/") + fileId,
                      { { QStringLiteral("parents"), QJsonArray { a } } })
                  .status,
        403);
}

TEST_F(FilesAndRevisions, MultipartUploadCarriesMetadataAndMedia)
{
    const QByteArray media = testBytes(4000);
    const QByteArray body = "--XYZ\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n"
                            "{\"name\":\"small.bin\",\"parents\":[\"appDataFolder\"]}\r\n"
                            "--XYZ\r\nContent-Type: application/octet-stream\r\n\r\n"
        + media + "\r\n--XYZ--\r\n";
    const FakeCloudProcess::Reply reply = drive.send("POST", QStringLiteral("/upload/drive/v3/files"),
        { { QStringLiteral("uploadType"), QStringLiteral("multipart") },
            { QStringLiteral("fields"), QStringLiteral("id,name,size,md5Checksum,spaces") } },
        body, { { QStringLiteral("Content-Type"), QStringLiteral("multipart/related; boundary=XYZ") } });
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    EXPECT_EQ(reply.json().value(QStringLiteral("md5Checksum")).toString(), md5Hex(media));
    EXPECT_EQ(reply.json().value(QStringLiteral("spaces")).toArray(), QJsonArray { QStringLiteral("appDataFolder") });
    EXPECT_EQ(drive.send("POST", QStringLiteral("/upload/drive/v3/files"), {}, media).status, 400);
}

} // namespace
} // namespace tarnwick::test
