// The control API's Dropbox routes: seeding and reading trees, sessions and settings, refused by name when wrong.

#include "dropbox_test_client.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class DropboxControl : public ::testing::Test {
protected:
    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    const QString items = QStringLiteral("/dropbox/accounts/ada@example.com/items");
};

TEST_F(DropboxControl, RefusesBadBodiesNamingTheFieldAndStoresNothing)
{
    struct Case {
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        QString message;
    };
    const QList<Case> cases {
        { "POST", items, R"({"parent": ""})", 400, QStringLiteral("missing required field \"items\"") },
        { "POST", items, R"({"items": [{"content": "x"}]})", 400,
            QStringLiteral("missing required field \"items[0].name\"") },
        { "POST", items, R"({"items": [{"name": "a/b"}]})", 400,
            QStringLiteral("\"items[0].name\" must be a file name") },
        { "POST", items, R"({"items": [{"name": "a"}, {"name": "A"}]})", 400,
            QStringLiteral("\"items[1].name\" repeats the name of another item") },
        { "POST", items, R"({"items": [{"name": "a", "content": "x", "size": 1}]})", 400,
            QStringLiteral("\"items[0]\" takes only one of content, contentBase64 and size") },
        { "POST", items, R"({"items": [{"name": "d", "folder": true, "content": "x"}]})", 400,
            QStringLiteral("\"items[0].content\" does not apply to a folder") },
        { "POST", items, R"({"items": [{"name": "f", "children": []}]})", 400,
            QStringLiteral("\"items[0].children\" applies to folders only") },
        { "POST", items, R"({"items": [{"name": "f", "revisions": [{"serverModified": "soon"}]}]})", 400,
            QStringLiteral("\"items[0].revisions[0].serverModified\" must be an RFC 3339 time") },
        { "POST", items, R"({"items": [{"name": "d", "folder": true, "children": [{"nmae": "x"}]}]})", 400,
            QStringLiteral("unknown field \"items[0].children[0].nmae\"") },
        { "POST", items, R"({"parent": "Backups", "items": []})", 400,
            QStringLiteral("\"parent\" must be a Dropbox path such as \"/Backups\", or \"\" for the root") },
        { "POST", QStringLiteral("/dropbox/accounts/nobody@example.com/items"), R"({"items": []})", 404,
            QStringLiteral("No such account") },
        { "PUT", QStringLiteral("/dropbox/settings"), R"({"listPageSize": 0})", 400,
            QStringLiteral("\"listPageSize\" must be from 1 to 2000") },
        { "PUT", QStringLiteral("/dropbox/settings"), R"({"pageSize": 5})", 400,
            QStringLiteral("unknown field \"pageSize\"") },
        { "PUT", QStringLiteral("/oauth/dropbox"), R"({"deny": "yes"})", 400,
            QStringLiteral("\"deny\" must be true or false") },
        { "PUT", QStringLiteral("/oauth/dropbox"), R"({"accessTokenLifetime": 0})", 400,
            QStringLiteral("\"accessTokenLifetime\" must be positive") },
        { "GET", QStringLiteral("/dropbox/sessions/unknown"), {}, 404,
            QStringLiteral("No such Dropbox upload session") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(QString(testCase.path + u' ' + QString::fromUtf8(testCase.body)).toStdString());
        const FakeCloudProcess::Reply reply = cloud.controlRaw(testCase.method, testCase.path, testCase.body);
        EXPECT_EQ(reply.status, testCase.status);
        EXPECT_EQ(reply.json()
                      .value(QStringLiteral("error"))
                      .toObject()
                      .value(QStringLiteral("message"))
                      .toString()
                      .toStdString(),
            testCase.message.toStdString());
    }
    EXPECT_TRUE(cloud.control("GET", QStringLiteral("/dropbox/accounts/ada@example.com/tree"))
                    .json()
                    .value(QStringLiteral("children"))
                    .toArray()
                    .isEmpty());
}

TEST_F(DropboxControl, SeededItemsShowInTheTreeAndTheirBytesCanBeRead)
{
    const FakeCloudProcess::Reply seeded = cloud.control("POST", items,
        { { QStringLiteral("parent"), QStringLiteral("/.tarnwick/Photos") },
            { QStringLiteral("items"),
                QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("cat.jpg") },
                    { QStringLiteral("size"), 5000 },
                    { QStringLiteral("revisions"),
                        QJsonArray { QJsonObject { { QStringLiteral("content"), QStringLiteral("old") } } } } } } } });
    ASSERT_EQ(seeded.status, 200) << seeded.body.toStdString();
    const QJsonObject created = seeded.json().value(QStringLiteral("items")).toArray().first().toObject();
    EXPECT_EQ(created.value(QStringLiteral("path")).toString(), QStringLiteral("/.tarnwick/Photos/cat.jpg"));

    const QJsonObject tree = cloud.control("GET", QStringLiteral("/dropbox/accounts/ada@example.com/tree")).json();
    const QJsonObject photos = tree.value(QStringLiteral("children"))
                                   .toArray()
                                   .first()
                                   .toObject()
                                   .value(QStringLiteral("children"))
                                   .toArray()
                                   .first()
                                   .toObject();
    EXPECT_EQ(photos.value(QStringLiteral("path")).toString(), QStringLiteral("/.tarnwick/Photos"));
    const QJsonObject cat = photos.value(QStringLiteral("children")).toArray().first().toObject();
    EXPECT_EQ(cat.value(QStringLiteral("size")).toInt(), 5000);
    EXPECT_EQ(cat.value(QStringLiteral("rev")), created.value(QStringLiteral("rev")));
    const QJsonArray revisions = cat.value(QStringLiteral("revisions")).toArray();
    ASSERT_EQ(revisions.size(), 2);

    const FakeCloudProcess::Reply head = cloud.control(
        "GET", QStringLiteral("/dropbox/accounts/ada@example.com/content?path=/.tarnwick/photos/CAT.jpg"));
    EXPECT_EQ(head.body.size(), 5000);
    EXPECT_EQ(cat.value(QStringLiteral("contentHash")).toString(), dropboxContentHash(head.body));
    const FakeCloudProcess::Reply old = cloud.control("GET",
        QStringLiteral("/dropbox/accounts/ada@example.com/content?rev=")
            + revisions.first().toObject().value(QStringLiteral("rev")).toString());
    EXPECT_EQ(old.body, QByteArray("old"));

    // A second seed into the same folder may not replace what is there.
    EXPECT_EQ(cloud
                  .control("POST", items,
                      { { QStringLiteral("parent"), QStringLiteral("/.tarnwick/photos") },
                          { QStringLiteral("items"),
                              QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("CAT.JPG") } } } } })
                  .status,
        409);
}

TEST_F(DropboxControl, ResetForgetsTheDropboxSettings)
{
    cloud.control("PUT", QStringLiteral("/dropbox/settings"), { { QStringLiteral("listPageSize"), 5 } });
    cloud.control("PUT", QStringLiteral("/oauth/dropbox"), { { QStringLiteral("deny"), true } });
    cloud.reset();
    EXPECT_EQ(
        cloud.control("GET", QStringLiteral("/dropbox/settings")).json().value(QStringLiteral("listPageSize")).toInt(),
        2000);
    EXPECT_FALSE(cloud.control("GET", QStringLiteral("/oauth/dropbox")).json().value(QStringLiteral("deny")).toBool());
}

} // namespace
} // namespace tarnwick::test
