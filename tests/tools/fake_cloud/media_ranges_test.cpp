// Partial downloads of file and revision content with a "Range" header, from blobs in memory and on disk.

#include "drive_test_client.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

TEST(MediaRanges, AnswerTheAskedPartOrRefuseARangePastTheEnd)
{
    struct Case {
        const char* range;
        int status;
        QString contentRange;
        qint64 first;
        qint64 length;
    };
    const QList<Case> cases {
        { "bytes=0-99", 206, QStringLiteral("bytes 0-99/1000"), 0, 100 },
        { "bytes=900-", 206, QStringLiteral("bytes 900-999/1000"), 900, 100 },
        { "bytes=-10", 206, QStringLiteral("bytes 990-999/1000"), 990, 10 },
        { "bytes=990-5000", 206, QStringLiteral("bytes 990-999/1000"), 990, 10 },
        { "bytes=999-999", 206, QStringLiteral("bytes 999-999/1000"), 999, 1 },
        { "bytes=1000-", 416, QStringLiteral("bytes */1000"), 0, 0 },
        { "bytes=5000-6000", 416, QStringLiteral("bytes */1000"), 0, 0 },
        { nullptr, 200, QString(), 0, 1000 },
    };

    QTemporaryDir data;
    for (const bool onDisk : { false, true }) {
        SCOPED_TRACE(onDisk ? "blobs on disk" : "blobs in memory");
        FakeCloudProcess::Options options;
        if (onDisk)
            options.dataDirectory = data.path();
        FakeCloudProcess cloud(options);
        cloud.createAccount(QStringLiteral("ada@example.com"));
        const DriveTestClient drive(
            cloud, cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveScope }));
        const QByteArray content = testBytes(1000);
        const QString fileId = drive.upload({ { QStringLiteral("name"), QStringLiteral("a.bin") } }, content, 1000)
                                   .json()
                                   .value(QStringLiteral("id"))
                                   .toString();
        const QString revisionId = drive.get(QStringLiteral("/drive/v3/files/%1/revisions").arg(fileId))
                                       .json()
                                       .value(QStringLiteral("revisions"))
                                       .toArray()
                                       .first()
                                       .toObject()
                                       .value(QStringLiteral("id"))
                                       .toString();
        ASSERT_FALSE(revisionId.isEmpty());

        const QStringList paths { QStringLiteral("/drive/v3/files/%1").arg(fileId),
            QStringLiteral("/drive/v3/files/%1/revisions/%2").arg(fileId, revisionId) };
        for (const QString& path : paths) {
            for (const Case& testCase : cases) {
                SCOPED_TRACE(QString(path + u' ' + QString::fromLatin1(testCase.range)).toStdString());
                QMap<QString, QString> headers;
                if (testCase.range)
                    headers.insert(QStringLiteral("Range"), QString::fromLatin1(testCase.range));
                const FakeCloudProcess::Reply reply
                    = drive.send("GET", path, { { QStringLiteral("alt"), QStringLiteral("media") } }, {}, headers);
                EXPECT_EQ(reply.status, testCase.status);
                EXPECT_EQ(reply.headers.value(QStringLiteral("content-range")), testCase.contentRange);
                if (testCase.status != 416) {
                    EXPECT_EQ(reply.body, content.mid(testCase.first, testCase.length));
                }
            }
        }
    }
}

} // namespace
} // namespace tarnwick::test
