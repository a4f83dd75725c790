// Box downloads: the 302 to a link that needs no token, versions, ranges, and 202 "not ready yet".

#include "box_test_client.h"

#include <QJsonArray>
#include <QUrl>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class BoxDownloads : public ::testing::Test {
protected:
    // The path and query of a download's "Location", which lies on the API host.
    QString location(const FakeCloudProcess::Reply& reply) const
    {
        const QUrl url(reply.headers.value(QStringLiteral("location")));
        EXPECT_EQ(url.port(), cloud.hostUrl(BoxTestClient::apiHost).port());
        return url.path(QUrl::FullyEncoded);
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    BoxTestClient box { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), { QStringLiteral("root_readwrite") }) };
    BoxTestClient anonymous { cloud, {} };
    QJsonObject seeded = seedBox(cloud, QStringLiteral("ada@example.com"), QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("photo.jpg") },
            { QStringLiteral("content"), QStringLiteral("current bytes") },
            { QStringLiteral("revisions"),
                QJsonArray { QJsonObject { { QStringLiteral("content"), QStringLiteral("older bytes") } } } } } })
                             .first()
                             .toObject();
    QString fileId = seeded.value(QStringLiteral("id")).toString();
};

TEST_F(BoxDownloads, ContentRedirectsToALinkThatNeedsNoToken)
{
    const FakeCloudProcess::Reply redirect = box.api("GET", QStringLiteral("/2.0/files/%1/content").arg(fileId));
    ASSERT_EQ(redirect.status, 302);
    const QString link = location(redirect);
    EXPECT_FALSE(link.startsWith(QStringLiteral("/2.0/")));

    const FakeCloudProcess::Reply bytes = anonymous.api("GET", link);
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.body, "current bytes");
    EXPECT_EQ(cloud.requestCount(QStringLiteral("box.download")), 1);
    // A client that sends its token along is seen.
    EXPECT_EQ(box.api("GET", link).body, "current bytes");
    EXPECT_EQ(cloud.requestCount(QStringLiteral("box.download.authorized")), 1);

    const FakeCloudProcess::Reply slice
        = anonymous.api("GET", link, {}, { { QStringLiteral("Range"), QStringLiteral("bytes=8-12") } });
    EXPECT_EQ(slice.status, 206);
    EXPECT_EQ(slice.body, "bytes");
    EXPECT_EQ(anonymous.api("GET", link, {}, { { QStringLiteral("Range"), QStringLiteral("bytes=99-") } }).status, 416);

    // The content route itself wants the token; unknown files and links are 404.
    EXPECT_EQ(anonymous.api("GET", QStringLiteral("/2.0/files/%1/content").arg(fileId)).status, 401);
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/files/123/content")).status, 404);
    EXPECT_EQ(anonymous.api("GET", QStringLiteral("/d/1/forged/download")).status, 404);
}

TEST_F(BoxDownloads, AVersionIsDownloadedByItsId)
{
    const QString older = seeded.value(QStringLiteral("versions")).toArray().first().toString();
    const FakeCloudProcess::Reply redirect
        = box.api("GET", QStringLiteral("/2.0/files/%1/content?version=%2").arg(fileId, older));
    ASSERT_EQ(redirect.status, 302);
    EXPECT_EQ(anonymous.api("GET", location(redirect)).body, "older bytes");
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/files/%1/content?version=1").arg(fileId)).status, 404);
}

TEST_F(BoxDownloads, NotReadyAnswers202WithRetryAfterAsOftenAsSet)
{
    setBoxSettings(cloud,
        { { QStringLiteral("downloadNotReadyResponses"), 2 }, { QStringLiteral("downloadRetryAfterSeconds"), 3 } });
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const FakeCloudProcess::Reply notReady = box.api("GET", QStringLiteral("/2.0/files/%1/content").arg(fileId));
        EXPECT_EQ(notReady.status, 202);
        EXPECT_EQ(notReady.headers.value(QStringLiteral("retry-after")), QStringLiteral("3"));
        EXPECT_TRUE(notReady.body.isEmpty());
        EXPECT_FALSE(notReady.headers.contains(QStringLiteral("location")));
    }
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/files/%1/content").arg(fileId)).status, 302);
    EXPECT_EQ(cloud.control("GET", QStringLiteral("/box/settings"))
                  .json()
                  .value(QStringLiteral("downloadNotReadyResponses"))
                  .toInt(),
        0);
}

} // namespace
} // namespace tarnwick::test
