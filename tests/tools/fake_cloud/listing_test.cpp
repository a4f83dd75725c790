// files.list as Drive documents it: the query subset, spaces, ordering, fields and paging.

#include "drive_test_client.h"

#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

const QString folderType = QStringLiteral("application/vnd.google-apps.folder");

class Listing : public ::testing::Test {
protected:
    QString tokenWith(const QStringList& scopes) { return cloud.issueToken(QStringLiteral("ada@example.com"), scopes); }

    QStringList names(const FakeCloudProcess::Reply& reply) const
    {
        QStringList result;
        for (const QJsonValue& file : reply.json().value(QStringLiteral("files")).toArray())
            result.append(file.toObject().value(QStringLiteral("name")).toString());
        return result;
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    DriveTestClient drive { cloud, tokenWith({ FakeCloudProcess::driveScope }) };
};

TEST_F(Listing, PagesThrough450FilesTwoHundredAtATime)
{
    QJsonArray files;
    for (int i = 0; i < 450; ++i)
        files.append(QJsonObject { { QStringLiteral("name"), QStringLiteral("file-%1").arg(i) },
            { QStringLiteral("content"), QString::number(i) } });
    const QJsonArray seeded = cloud.seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("root"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("Backup") }, { QStringLiteral("folder"), true },
            { QStringLiteral("children"), files } } });
    const QString folderId = seeded.first().toObject().value(QStringLiteral("id")).toString();

    const Query base { { QStringLiteral("q"), QStringLiteral("'%1' in parents and trashed = false").arg(folderId) },
        { QStringLiteral("fields"), QStringLiteral("nextPageToken,files(id,name,mimeType,modifiedTime,size)") },
        { QStringLiteral("spaces"), QStringLiteral("drive") }, { QStringLiteral("pageSize"), QStringLiteral("200") } };
    QSet<QString> ids;
    QList<int> pageSizes;
    QString token;
    do {
        Query query = base;
        if (!token.isEmpty())
            query.append({ QStringLiteral("pageToken"), token });
        const FakeCloudProcess::Reply page = drive.get(QStringLiteral("/drive/v3/files"), query);
        ASSERT_EQ(page.status, 200) << page.body.toStdString();
        const QJsonArray entries = page.json().value(QStringLiteral("files")).toArray();
        pageSizes.append(entries.size());
        for (const QJsonValue& entry : entries) {
            ids.insert(entry.toObject().value(QStringLiteral("id")).toString());
            EXPECT_TRUE(entry.toObject().value(QStringLiteral("size")).isString());
        }
        token = page.json().value(QStringLiteral("nextPageToken")).toString();
    } while (!token.isEmpty() && pageSizes.size() < 10);
    EXPECT_EQ(pageSizes, (QList<int> { 200, 200, 50 }));
    EXPECT_EQ(ids.size(), 450);
}

TEST_F(Listing, PageTokenOnlyWorksWithItsOwnQueryAndOnlyWhenAskedFor)
{
    cloud.seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("root"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("a") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("b") } } });
    const FakeCloudProcess::Reply withoutToken = drive.get(QStringLiteral("/drive/v3/files"),
        { { QStringLiteral("pageSize"), QStringLiteral("1") },
            { QStringLiteral("fields"), QStringLiteral("files(id)") } });
    EXPECT_FALSE(withoutToken.json().contains(QStringLiteral("nextPageToken")));

    const FakeCloudProcess::Reply first = drive.get(QStringLiteral("/drive/v3/files"),
        { { QStringLiteral("pageSize"), QStringLiteral("1") },
            { QStringLiteral("fields"), QStringLiteral("nextPageToken,files(id)") } });
    const QString token = first.json().value(QStringLiteral("nextPageToken")).toString();
    ASSERT_FALSE(token.isEmpty());
    const FakeCloudProcess::Reply otherQuery = drive.get(QStringLiteral("/drive/v3/files"),
        { { QStringLiteral("q"), QStringLiteral("trashed = false") }, { QStringLiteral("pageToken"), token } });
    EXPECT_EQ(otherQuery.status, 400);
}

TEST_F(Listing, NamesWithQuotesAndBackslashesNeedBothEscaped)
{
    cloud.seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("root"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("Bob's") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("back\\slash") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("it's a\\b") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("Bob") } } });
    struct Case {
        QString query;
        int status;
        QStringList found;
    };
    const QList<Case> cases {
        { QStringLiteral("name = 'Bob\\'s'"), 200, { QStringLiteral("Bob's") } },
        { QStringLiteral("name = 'back\\\\slash'"), 200, { QStringLiteral("back\\slash") } },
        { QStringLiteral("name = 'it\\'s a\\\\b' and trashed = false"), 200, { QStringLiteral("it's a\\b") } },
        { QStringLiteral("name = 'Bob'"), 200, { QStringLiteral("Bob") } },
        // A backslash sent as it is, as by a client that only escapes apostrophes, is not a valid literal.
        { QStringLiteral("name = 'back\\slash'"), 400, {} },
        { QStringLiteral("name = 'Bob's'"), 400, {} },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.query.toStdString());
        const FakeCloudProcess::Reply reply = drive.get(QStringLiteral("/drive/v3/files"),
            { { QStringLiteral("q"), testCase.query }, { QStringLiteral("fields"), QStringLiteral("files(name)") } });
        EXPECT_EQ(reply.status, testCase.status);
        if (testCase.status == 200) {
            EXPECT_EQ(names(reply), testCase.found);
        }
    }
}

TEST_F(Listing, AQueryWithItsEqualsSignsUnencodedReadsWhole)
{
    cloud.seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("root"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("a=b") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("Bob") } } });
    // "=" may stand as it is inside a query value; only the first one of a pair separates name and value.
    for (const QString& query : { QStringLiteral("?q=name%20=%20'Bob'&fields=files(name)"),
             QStringLiteral("?q=name%20=%20'a=b'&fields=files(name)") }) {
        SCOPED_TRACE(query.toStdString());
        const FakeCloudProcess::Reply reply
            = cloud.request(QStringLiteral("googleapis"), "GET", QStringLiteral("/drive/v3/files") + query, {},
                { { QStringLiteral("Authorization"),
                    QStringLiteral("Bearer ") + tokenWith({ FakeCloudProcess::driveScope }) } });
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        EXPECT_EQ(names(reply).size(), 1);
    }
}

TEST_F(Listing, AppDataItemsStayOutOfTheVisibleDrive)
{
    cloud.seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("appDataFolder"),
        { QJsonObject {
            { QStringLiteral("name"), QStringLiteral("TarnwickBackup") }, { QStringLiteral("folder"), true } } });
    cloud.seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("root"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("visible.txt") } } });

    EXPECT_EQ(
        names(drive.get(QStringLiteral("/drive/v3/files"), { { QStringLiteral("spaces"), QStringLiteral("drive") } })),
        QStringList { QStringLiteral("visible.txt") });
    EXPECT_EQ(names(drive.get(QStringLiteral("/drive/v3/files"),
                  { { QStringLiteral("spaces"), QStringLiteral("appDataFolder") },
                      { QStringLiteral("q"), QStringLiteral("'appDataFolder' in parents") } })),
        QStringList { QStringLiteral("TarnwickBackup") });

    // drive.file alone cannot look into the application data folder, nor see what is there.
    DriveTestClient fileScopeOnly(cloud, tokenWith({ FakeCloudProcess::driveFileScope }));
    EXPECT_EQ(
        fileScopeOnly
            .get(QStringLiteral("/drive/v3/files"), { { QStringLiteral("spaces"), QStringLiteral("appDataFolder") } })
            .status,
        403);
    EXPECT_EQ(fileScopeOnly.get(QStringLiteral("/drive/v3/files/appDataFolder")).status, 404);
    // And a token with no Drive scope at all is refused outright.
    DriveTestClient noDrive(cloud, tokenWith({ QStringLiteral("openid") }));
    const FakeCloudProcess::Reply refused = noDrive.get(QStringLiteral("/drive/v3/files"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(refused.body.contains("insufficientPermissions"));
}

TEST_F(Listing, FolderQueriesOrderByCreationAndSkipTrash)
{
    cloud.seedDrive(QStringLiteral("ada@example.com"), QStringLiteral("appDataFolder"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("TarnwickBackup") },
              { QStringLiteral("folder"), true },
              { QStringLiteral("createdTime"), QStringLiteral("2024-03-01T00:00:00.000Z") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("TarnwickBackup") },
                { QStringLiteral("folder"), true },
                { QStringLiteral("createdTime"), QStringLiteral("2024-01-01T00:00:00.000Z") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("TarnwickBackup") },
                { QStringLiteral("folder"), true }, { QStringLiteral("trashed"), true } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("TarnwickBackup") },
                { QStringLiteral("content"), QStringLiteral("a file, not a folder") } } });
    const QString query = QStringLiteral("mimeType = '%1' and name = 'TarnwickBackup' and trashed = false and "
                                         "'appDataFolder' in parents")
                              .arg(folderType);
    for (const auto& [order, first, second] :
        { std::tuple { "createdTime", "2024-01-01T00:00:00.000Z", "2024-03-01T00:00:00.000Z" },
            std::tuple { "createdTime desc", "2024-03-01T00:00:00.000Z", "2024-01-01T00:00:00.000Z" } }) {
        SCOPED_TRACE(order);
        const FakeCloudProcess::Reply reply = drive.get(QStringLiteral("/drive/v3/files"),
            { { QStringLiteral("q"), query }, { QStringLiteral("spaces"), QStringLiteral("appDataFolder") },
                { QStringLiteral("orderBy"), QString::fromLatin1(order) },
                { QStringLiteral("fields"), QStringLiteral("files(id,createdTime,modifiedTime)") } });
        const QJsonArray files = reply.json().value(QStringLiteral("files")).toArray();
        ASSERT_EQ(files.size(), 2);
        EXPECT_EQ(files[0].toObject().value(QStringLiteral("createdTime")).toString(), QString::fromLatin1(first));
        EXPECT_EQ(files[1].toObject().value(QStringLiteral("createdTime")).toString(), QString::fromLatin1(second));
        EXPECT_FALSE(files[0].toObject().contains(QStringLiteral("name")));
    }
}

TEST_F(Listing, BadParametersAreRefusedByName)
{
    const QList<QPair<Query, QString>> cases {
        { { { QStringLiteral("pageSize"), QStringLiteral("1001") } }, QStringLiteral("pageSize") },
        { { { QStringLiteral("spaces"), QStringLiteral("everywhere") } }, QStringLiteral("spaces") },
        { { { QStringLiteral("orderBy"), QStringLiteral("size") } }, QStringLiteral("orderBy") },
        { { { QStringLiteral("q"), QStringLiteral("name = ") } }, QStringLiteral("q") },
        { { { QStringLiteral("fields"), QStringLiteral("files(id,colour)") } }, QStringLiteral("fields") },
    };
    for (const auto& [query, location] : cases) {
        SCOPED_TRACE(location.toStdString());
        const FakeCloudProcess::Reply reply = drive.get(QStringLiteral("/drive/v3/files"), query);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json()
                      .value(QStringLiteral("error"))
                      .toObject()
                      .value(QStringLiteral("errors"))
                      .toArray()
                      .first()
                      .toObject()
                      .value(QStringLiteral("location"))
                      .toString(),
            location);
    }
}

} // namespace
} // namespace tarnwick::test
