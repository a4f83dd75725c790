// A fake with a data folder keeps accounts, tokens, trees and unfinished uploads across a restart.

#include "drive_test_client.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

TEST(FakeCloudPersistence, UploadInterruptedByARestartResumesWhereTheSessionStopped)
{
    QTemporaryDir data;
    FakeCloudProcess::Options options;
    options.dataDirectory = data.path();
    FakeCloudProcess cloud(options);
    cloud.createAccount(QStringLiteral("ada@example.com"));
    const QString token = cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveScope });
    DriveTestClient drive(cloud, token);
    const QJsonArray seeded = cloud.seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("root"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("kept.txt") },
            { QStringLiteral("content"), QStringLiteral("hello") } } });

    constexpr qint64 granule = 256 * 1024;
    const QByteArray content = testBytes(5 * granule + 3);
    const QString session
        = drive.startUpload({ { QStringLiteral("name"), QStringLiteral("big.bin") } }, content.size());
    ASSERT_EQ(drive.putChunk(session, content.left(2 * granule), 0, content.size()).status, 308);

    cloud.restart();

    const FakeCloudProcess::Reply status = drive.queryStatus(session, content.size());
    ASSERT_EQ(status.status, 308) << status.body.toStdString();
    EXPECT_EQ(status.headers.value(QStringLiteral("range")), QStringLiteral("bytes=0-%1").arg(2 * granule - 1));
    const FakeCloudProcess::Reply last = drive.putChunk(session, content.mid(2 * granule), 2 * granule, content.size());
    ASSERT_EQ(last.status, 201);
    const QString fileId = last.json().value(QStringLiteral("id")).toString();
    EXPECT_EQ(
        drive.get(QStringLiteral("/drive/v3/files/") + fileId, { { QStringLiteral("alt"), QStringLiteral("media") } })
            .body,
        content);

    cloud.restart();
    const QString keptId = seeded.first().toObject().value(QStringLiteral("id")).toString();
    EXPECT_EQ(
        drive.get(QStringLiteral("/drive/v3/files/") + keptId, { { QStringLiteral("alt"), QStringLiteral("media") } })
            .body,
        QByteArray("hello"));
    EXPECT_EQ(
        drive.get(QStringLiteral("/drive/v3/files/") + fileId, { { QStringLiteral("alt"), QStringLiteral("media") } })
            .body,
        content);
}

} // namespace
} // namespace tarnwick::test
