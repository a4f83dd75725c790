// "files/list_folder" and its continuation: pages, cursors, recursion.

#include "dropbox_test_client.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class DropboxListing : public ::testing::Test {
protected:
    void seedFiles(const QString& parent, int count, const QString& prefix = QStringLiteral("file-"))
    {
        QJsonArray items;
        for (int i = 0; i < count; ++i)
            items.append(QJsonObject { { QStringLiteral("name"), QString(prefix + QString::number(i)) },
                { QStringLiteral("content"), QString::number(i) } });
        const FakeCloudProcess::Reply reply
            = cloud.control("POST", QStringLiteral("/dropbox/accounts/ada@example.com/items"),
                { { QStringLiteral("parent"), parent }, { QStringLiteral("items"), items } });
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    }

    void setPageSize(int size)
    {
        ASSERT_EQ(
            cloud.control("PUT", QStringLiteral("/dropbox/settings"), { { QStringLiteral("listPageSize"), size } })
                .status,
            200);
    }

    FakeCloudProcess::Reply list(const QJsonObject& args) const
    {
        return dropbox.rpc(QStringLiteral("files/list_folder"), args);
    }
    FakeCloudProcess::Reply next(const FakeCloudProcess::Reply& page) const
    {
        return dropbox.rpc(QStringLiteral("files/list_folder/continue"),
            { { QStringLiteral("cursor"), page.json().value(QStringLiteral("cursor")).toString() } });
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    DropboxTestClient dropbox { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), DropboxTestClient::allScopes) };
};

TEST_F(DropboxListing, PagesWithoutALimitFollowTheConfiguredSizeAndCoverEveryEntryOnce)
{
    seedFiles(QStringLiteral("/.tarnwick"), 7);
    setPageSize(3);
    // What a client sends that asks for no limit.
    FakeCloudProcess::Reply page = list({ { QStringLiteral("path"), QStringLiteral("/.tarnwick") },
        { QStringLiteral("recursive"), false }, { QStringLiteral("include_media_info"), false },
        { QStringLiteral("include_deleted"), false }, { QStringLiteral("include_has_explicit_shared_members"), false },
        { QStringLiteral("include_mounted_folders"), true },
        { QStringLiteral("include_non_downloadable_files"), true } });
    QStringList names;
    QList<qsizetype> sizes;
    for (int pages = 0; pages < 10; ++pages) {
        ASSERT_EQ(page.status, 200) << page.body.toStdString();
        names += entryNames(page);
        sizes.append(entryNames(page).size());
        if (!page.json().value(QStringLiteral("has_more")).toBool())
            break;
        page = next(page);
    }
    EXPECT_EQ(sizes, (QList<qsizetype> { 3, 3, 1 }));
    EXPECT_EQ(names.size(), 7);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 7);

    // A cursor at the end answers what was added since.
    seedFiles(QStringLiteral("/.tarnwick"), 1, QStringLiteral("late-"));
    const FakeCloudProcess::Reply later = next(page);
    EXPECT_EQ(entryNames(later), QStringList { QStringLiteral("late-0") });
    EXPECT_FALSE(later.json().value(QStringLiteral("has_more")).toBool());
}

TEST_F(DropboxListing, AnExplicitLimitWinsAndAFileEntryCarriesItsFacts)
{
    seedFiles(QString(), 5);
    const FakeCloudProcess::Reply page
        = list({ { QStringLiteral("path"), QString() }, { QStringLiteral("limit"), 2 } });
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(entryNames(page).size(), 2);
    EXPECT_TRUE(page.json().value(QStringLiteral("has_more")).toBool());
    const QJsonObject entry = page.json().value(QStringLiteral("entries")).toArray().first().toObject();
    EXPECT_EQ(entry.value(QStringLiteral(".tag")).toString(), QStringLiteral("file"));
    for (const char* key :
        { "id", "path_lower", "path_display", "rev", "client_modified", "server_modified", "content_hash" })
        EXPECT_TRUE(entry.value(QLatin1String(key)).isString()) << key;
    EXPECT_EQ(entry.value(QStringLiteral("size")).toInt(), 1);
}

TEST_F(DropboxListing, RecursiveListingStartsWithTheFolderAndReachesEveryDepth)
{
    const FakeCloudProcess::Reply seeded = cloud.control("POST",
        QStringLiteral("/dropbox/accounts/ada@example.com/items"),
        { { QStringLiteral("parent"), QStringLiteral("/Top") },
            { QStringLiteral("items"),
                QJsonArray {
                    QJsonObject { { QStringLiteral("name"), QStringLiteral("Mid") }, { QStringLiteral("folder"), true },
                        { QStringLiteral("children"),
                            QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("leaf.txt") },
                                { QStringLiteral("content"), QStringLiteral("x") } } } } },
                    QJsonObject { { QStringLiteral("name"), QStringLiteral("top.txt") },
                        { QStringLiteral("content"), QStringLiteral("y") } } } } });
    ASSERT_EQ(seeded.status, 200) << seeded.body.toStdString();
    const FakeCloudProcess::Reply flat = list({ { QStringLiteral("path"), QStringLiteral("/top") } });
    EXPECT_EQ(entryNames(flat), (QStringList { QStringLiteral("Mid"), QStringLiteral("top.txt") }));
    const FakeCloudProcess::Reply deep
        = list({ { QStringLiteral("path"), QStringLiteral("/top") }, { QStringLiteral("recursive"), true } });
    EXPECT_EQ(entryNames(deep),
        (QStringList {
            QStringLiteral("Top"), QStringLiteral("Mid"), QStringLiteral("leaf.txt"), QStringLiteral("top.txt") }));
}

TEST_F(DropboxListing, CursorsServeTheirOwnAccountAndFolderOnly)
{
    seedFiles(QStringLiteral("/Box"), 4);
    setPageSize(2);
    const FakeCloudProcess::Reply first = list({ { QStringLiteral("path"), QStringLiteral("/Box") } });
    ASSERT_TRUE(first.json().value(QStringLiteral("has_more")).toBool());

    cloud.createAccount(QStringLiteral("bob@example.com"));
    const DropboxTestClient bob(
        cloud, cloud.issueToken(QStringLiteral("bob@example.com"), DropboxTestClient::allScopes));
    const FakeCloudProcess::Reply stolen = bob.rpc(QStringLiteral("files/list_folder/continue"),
        { { QStringLiteral("cursor"), first.json().value(QStringLiteral("cursor")).toString() } });
    EXPECT_EQ(stolen.status, 400);
    EXPECT_EQ(dropbox
                  .rpc(QStringLiteral("files/list_folder/continue"),
                      { { QStringLiteral("cursor"), QStringLiteral("garbage") } })
                  .status,
        400);

    ASSERT_EQ(
        dropbox.rpc(QStringLiteral("files/delete_v2"), { { QStringLiteral("path"), QStringLiteral("/Box") } }).status,
        200);
    const FakeCloudProcess::Reply gone = next(first);
    EXPECT_EQ(gone.status, 409);
    EXPECT_EQ(errorSummary(gone), QStringLiteral("path/not_found"));
}

} // namespace
} // namespace tarnwick::test
