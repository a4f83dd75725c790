// A fake with a data folder keeps a Dropbox concurrent upload session, its blocks on disk, and the stored files
// across a restart.

#include "drive_test_client.h"
#include "dropbox_test_client.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

TEST(DropboxPersistence, AConcurrentSessionResumesAfterARestartWithTheBlocksItHeld)
{
    QTemporaryDir data;
    FakeCloudProcess::Options options;
    options.dataDirectory = data.path();
    FakeCloudProcess cloud(options);
    cloud.createAccount(QStringLiteral("ada@example.com"));
    const DropboxTestClient dropbox(
        cloud, cloud.issueToken(QStringLiteral("ada@example.com"), DropboxTestClient::allScopes));

    constexpr qint64 block = DropboxTestClient::block;
    const QByteArray content = testBytes(3 * block + 77, 9);
    const QString session = dropbox.startSession(true);
    ASSERT_EQ(dropbox.append(session, 2 * block, content.mid(2 * block, block), false).status, 200);
    ASSERT_EQ(dropbox.append(session, 0, content.left(block), false).status, 200);

    cloud.restart();

    EXPECT_EQ(cloud.control("GET", QStringLiteral("/dropbox/sessions/") + session)
                  .json()
                  .value(QStringLiteral("blocks"))
                  .toArray(),
        (QJsonArray { 0, 2 }));
    ASSERT_EQ(dropbox.append(session, block, content.mid(block, block), false).status, 200);
    ASSERT_EQ(dropbox.append(session, 3 * block, content.mid(3 * block), true).status, 200);
    const FakeCloudProcess::Reply finished = dropbox.finish(session, content.size(), QStringLiteral("/kept.bin"));
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    EXPECT_EQ(finished.json().value(QStringLiteral("content_hash")).toString(), dropboxContentHash(content));

    cloud.restart();
    EXPECT_EQ(md5Hex(dropbox.download(QStringLiteral("/kept.bin")).body), md5Hex(content));
}

} // namespace
} // namespace tarnwick::test
