// Box 2.0 on the API host: who the token belongs to, folders and their listing, files, copies, versions, deletion.

#include "box_test_client.h"

#include <QJsonArray>
#include <QUrl>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

const QString readWrite = QStringLiteral("root_readwrite");

QString errorCode(const FakeCloudProcess::Reply& reply)
{
    return reply.json().value(QStringLiteral("code")).toString();
}

QStringList names(const QJsonArray& entries)
{
    QStringList result;
    for (const QJsonValue& entry : entries)
        result.append(entry.toObject().value(QStringLiteral("name")).toString());
    return result;
}

class BoxFoldersAndFiles : public ::testing::Test {
protected:
    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace"));
    BoxTestClient box { cloud, cloud.issueToken(QStringLiteral("ada@example.com"), { readWrite }) };
};

TEST_F(BoxFoldersAndFiles, TokensAreCheckedAndTheUserIsTheirAccount)
{
    const FakeCloudProcess::Reply me = box.api("GET", QStringLiteral("/2.0/users/me"));
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json().value(QStringLiteral("id")).toString(), account.value(QStringLiteral("id")).toString());
    EXPECT_EQ(me.json().value(QStringLiteral("name")).toString(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(me.json().value(QStringLiteral("login")).toString(), QStringLiteral("ada@example.com"));

    const QString expiring = cloud.issueToken(QStringLiteral("ada@example.com"), { readWrite });
    cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("accessToken"), expiring } });
    const QList<QPair<const char*, QString>> refused {
        { "no token", QString() },
        { "unknown token", QStringLiteral("nonsense") },
        { "expired token", expiring },
        { "Google token", cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveScope }) },
    };
    for (const auto& [what, token] : refused) {
        SCOPED_TRACE(what);
        const FakeCloudProcess::Reply reply = BoxTestClient(cloud, token).api("GET", QStringLiteral("/2.0/users/me"));
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.json().value(QStringLiteral("type")).toString(), QStringLiteral("error"));
        EXPECT_EQ(errorCode(reply), QStringLiteral("unauthorized"));
        EXPECT_TRUE(reply.headers.value(QStringLiteral("www-authenticate")).startsWith(QStringLiteral("Bearer")));
    }

    // A read-only token lists but does not write.
    BoxTestClient reader(
        cloud, cloud.issueToken(QStringLiteral("ada@example.com"), { QStringLiteral("root_readonly") }));
    EXPECT_EQ(reader.api("GET", QStringLiteral("/2.0/folders/0/items")).status, 200);
    const FakeCloudProcess::Reply write = reader.apiJson("POST", QStringLiteral("/2.0/folders"),
        { { QStringLiteral("name"), QStringLiteral("x") },
            { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), QStringLiteral("0") } } } });
    EXPECT_EQ(write.status, 403);
}

TEST_F(BoxFoldersAndFiles, ListingPagesByOffsetAndByMarkerInBoxOrder)
{
    QJsonArray items;
    for (int i = 0; i < 2500; ++i)
        items.append(QJsonObject { { QStringLiteral("name"), QStringLiteral("file-%1.bin").arg(i, 4, 10, QChar(u'0')) },
            { QStringLiteral("size"), i % 7 } });
    items.append(
        QJsonObject { { QStringLiteral("name"), QStringLiteral("zz folder") }, { QStringLiteral("folder"), true } });
    const QString folderId = seedBox(cloud, QStringLiteral("ada@example.com"), QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("Many") }, { QStringLiteral("folder"), true },
            { QStringLiteral("children"), items } } })
                                 .first()
                                 .toObject()
                                 .value(QStringLiteral("id"))
                                 .toString();

    QStringList byOffset;
    int requests = 0;
    for (qint64 offset = 0;;) {
        ++requests;
        const FakeCloudProcess::Reply page = box.api("GET",
            QStringLiteral("/2.0/folders/%1/items?limit=1000&offset=%2&fields=type,id,name,size")
                .arg(folderId)
                .arg(offset));
        ASSERT_EQ(page.status, 200) << page.body.toStdString();
        EXPECT_EQ(page.json().value(QStringLiteral("total_count")).toInt(), 2501);
        const QJsonArray entries = page.json().value(QStringLiteral("entries")).toArray();
        byOffset += names(entries);
        offset += entries.size();
        if (offset >= 2501)
            break;
    }
    EXPECT_EQ(requests, 3);
    ASSERT_EQ(byOffset.size(), 2501);
    // Folders come first, then files by name.
    EXPECT_EQ(byOffset.first(), QStringLiteral("zz folder"));
    EXPECT_EQ(byOffset.at(1), QStringLiteral("file-0000.bin"));
    EXPECT_EQ(byOffset.last(), QStringLiteral("file-2499.bin"));

    QStringList byMarker;
    QString marker;
    do {
        const FakeCloudProcess::Reply page = box.api("GET",
            QStringLiteral("/2.0/folders/%1/items?usemarker=true&limit=1000%2")
                .arg(folderId, marker.isEmpty() ? QString() : QStringLiteral("&marker=") + marker));
        ASSERT_EQ(page.status, 200);
        EXPECT_FALSE(page.json().contains(QStringLiteral("total_count")));
        byMarker += names(page.json().value(QStringLiteral("entries")).toArray());
        marker = page.json().value(QStringLiteral("next_marker")).toString();
    } while (!marker.isEmpty());
    EXPECT_EQ(byMarker, byOffset);

    // The entries are mini forms unless "fields" asks for more; "size" of a file is its bytes.
    const QJsonObject first = box.api("GET", QStringLiteral("/2.0/folders/%1/items?limit=2&offset=1").arg(folderId))
                                  .json()
                                  .value(QStringLiteral("entries"))
                                  .toArray()
                                  .first()
                                  .toObject();
    EXPECT_EQ(first.value(QStringLiteral("type")).toString(), QStringLiteral("file"));
    EXPECT_FALSE(first.contains(QStringLiteral("size")));
    EXPECT_TRUE(first.contains(QStringLiteral("sha1")));

    struct Refusal {
        const char* query;
        int status;
    };
    for (const Refusal& refusal : { Refusal { "offset=10001", 400 }, Refusal { "limit=ten", 400 },
             Refusal { "sort=colour", 400 }, Refusal { "usemarker=true&marker=forged", 400 } }) {
        SCOPED_TRACE(refusal.query);
        EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/folders/%1/items?%2").arg(folderId, QLatin1String(refusal.query)))
                      .status,
            refusal.status);
    }
    const FakeCloudProcess::Reply capped
        = box.api("GET", QStringLiteral("/2.0/folders/%1/items?limit=5000").arg(folderId));
    EXPECT_EQ(capped.json().value(QStringLiteral("limit")).toInt(), 1000);
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/folders/123/items")).status, 404);
}

TEST_F(BoxFoldersAndFiles, AFolderOfMoreThanElevenThousandItemsListsWholeByMarkerOnly)
{
    constexpr int count = 11200;
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(QJsonObject { { QStringLiteral("name"), QStringLiteral("f%1").arg(i, 5, 10, QChar(u'0')) } });
    const QString folderId = seedBox(cloud, QStringLiteral("ada@example.com"), QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("Huge") }, { QStringLiteral("folder"), true },
            { QStringLiteral("children"), items } } })
                                 .first()
                                 .toObject()
                                 .value(QStringLiteral("id"))
                                 .toString();
    const auto page = [&](const QString& query) {
        return box.api("GET", QStringLiteral("/2.0/folders/%1/items?limit=1000&%2").arg(folderId, query));
    };

    // Offset paging reaches the page at 10000 and no further.
    EXPECT_EQ(page(QStringLiteral("offset=10000")).json().value(QStringLiteral("entries")).toArray().size(), 1000);
    const FakeCloudProcess::Reply beyond = page(QStringLiteral("offset=11000"));
    EXPECT_EQ(beyond.status, 400);
    EXPECT_EQ(beyond.json().value(QStringLiteral("code")).toString(), QStringLiteral("bad_request"));

    // Markers go all the way; the first page may be asked for with "0", and the last names a null marker.
    QStringList listed;
    int pages = 0;
    QJsonValue marker = QStringLiteral("0");
    while (marker.isString()) {
        const FakeCloudProcess::Reply next = page(
            QStringLiteral("usemarker=true&marker=") + QString::fromLatin1(QUrl::toPercentEncoding(marker.toString())));
        ASSERT_EQ(next.status, 200) << next.body.toStdString();
        ++pages;
        listed += names(next.json().value(QStringLiteral("entries")).toArray());
        ASSERT_TRUE(next.json().contains(QStringLiteral("next_marker")));
        marker = next.json().value(QStringLiteral("next_marker"));
    }
    EXPECT_TRUE(marker.isNull());
    EXPECT_EQ(pages, 12);
    ASSERT_EQ(listed.size(), count);
    EXPECT_EQ(listed.last(), QStringLiteral("f%1").arg(count - 1, 5, 10, QChar(u'0')));
}

TEST_F(BoxFoldersAndFiles, FolderNamesAreUniqueWithoutRegardToCaseAndMustBeValid)
{
    const auto create = [&](const QString& name, const QString& parent) {
        return box.apiJson("POST", QStringLiteral("/2.0/folders"),
            { { QStringLiteral("name"), name },
                { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), parent } } } });
    };
    const FakeCloudProcess::Reply created = create(QStringLiteral("Backups"), QStringLiteral("0"));
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(created.json().value(QStringLiteral("type")).toString(), QStringLiteral("folder"));
    EXPECT_EQ(created.json().value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")).toString(),
        QStringLiteral("0"));

    const FakeCloudProcess::Reply clash = create(QStringLiteral("BACKUPS"), QStringLiteral("0"));
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(errorCode(clash), QStringLiteral("item_name_in_use"));
    EXPECT_EQ(clash.json()
                  .value(QStringLiteral("context_info"))
                  .toObject()
                  .value(QStringLiteral("conflicts"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("id"))
                  .toString(),
        created.json().value(QStringLiteral("id")).toString());

    struct Case {
        QString name;
        QString code;
    };
    const QList<Case> invalid { { QString(), QStringLiteral("item_name_invalid") },
        { QStringLiteral("a/b"), QStringLiteral("item_name_invalid") },
        { QStringLiteral(".."), QStringLiteral("item_name_invalid") },
        { QStringLiteral("trailing "), QStringLiteral("item_name_invalid") },
        { QString(256, u'x'), QStringLiteral("item_name_too_long") } };
    for (const Case& testCase : invalid) {
        SCOPED_TRACE(testCase.name.toStdString());
        const FakeCloudProcess::Reply reply = create(testCase.name, QStringLiteral("0"));
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(errorCode(reply), testCase.code);
    }
    EXPECT_EQ(create(QStringLiteral("orphan"), QStringLiteral("999")).status, 404);
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/folders/0")).json().value(QStringLiteral("name")).toString(),
        QStringLiteral("All Files"));
}

TEST_F(BoxFoldersAndFiles, FolderCopyCopiesTheTreeAndDeleteNeedsRecursiveForContents)
{
    const QJsonArray seeded = seedBox(cloud, QStringLiteral("ada@example.com"), QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("src") }, { QStringLiteral("folder"), true },
              { QStringLiteral("children"),
                  QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("a.txt") },
                                   { QStringLiteral("content"), QStringLiteral("alpha") } },
                      QJsonObject { { QStringLiteral("name"), QStringLiteral("sub") },
                          { QStringLiteral("folder"), true },
                          { QStringLiteral("children"),
                              QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("b.txt") },
                                  { QStringLiteral("content"), QStringLiteral("beta") } } } } } } } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("dest") }, { QStringLiteral("folder"), true } } });
    const QString source = seeded[0].toObject().value(QStringLiteral("id")).toString();
    const QString dest = seeded[1].toObject().value(QStringLiteral("id")).toString();

    const FakeCloudProcess::Reply copied = box.apiJson("POST", QStringLiteral("/2.0/folders/%1/copy").arg(source),
        { { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), dest } } } });
    ASSERT_EQ(copied.status, 201) << copied.body.toStdString();
    const QString copyId = copied.json().value(QStringLiteral("id")).toString();
    EXPECT_NE(copyId, source);
    EXPECT_EQ(copied.json().value(QStringLiteral("name")).toString(), QStringLiteral("src"));
    EXPECT_EQ(copied.json().value(QStringLiteral("size")).toInt(), 9);
    const QJsonObject tree
        = cloud.control("GET", QStringLiteral("/box/accounts/ada@example.com/tree?folder=%1").arg(copyId)).json();
    const QJsonArray children = tree.value(QStringLiteral("children")).toArray();
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("sub"));
    EXPECT_EQ(children[0]
                  .toObject()
                  .value(QStringLiteral("children"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("sha1"))
                  .toString(),
        sha1Hex("beta"));

    // Into itself, or into a folder of its own, it cannot go; nor next to a folder of its name.
    EXPECT_EQ(box.apiJson("POST", QStringLiteral("/2.0/folders/%1/copy").arg(source),
                     { { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), source } } } })
                  .status,
        400);
    EXPECT_EQ(box.apiJson("POST", QStringLiteral("/2.0/folders/%1/copy").arg(source),
                     { { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), dest } } } })
                  .status,
        409);

    const FakeCloudProcess::Reply notEmpty = box.api("DELETE", QStringLiteral("/2.0/folders/%1").arg(source));
    EXPECT_EQ(notEmpty.status, 400);
    EXPECT_EQ(errorCode(notEmpty), QStringLiteral("folder_not_empty"));
    EXPECT_EQ(box.api("DELETE", QStringLiteral("/2.0/folders/%1?recursive=true").arg(source)).status, 204);
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/folders/%1").arg(source)).status, 404);
    EXPECT_EQ(box.api("DELETE", QStringLiteral("/2.0/folders/0?recursive=true")).status, 403);
    // The copy keeps its bytes after the source is gone.
    EXPECT_EQ(cloud
                  .control("GET",
                      QStringLiteral("/box/accounts/ada@example.com/files/%1/content")
                          .arg(children[1].toObject().value(QStringLiteral("id")).toString()))
                  .body,
        "alpha");
}

TEST_F(BoxFoldersAndFiles, FilesAreNotFoldersAndKeepTheirVersions)
{
    const QJsonArray seeded = seedBox(cloud, QStringLiteral("ada@example.com"), QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("notes.txt") },
              { QStringLiteral("content"), QStringLiteral("third") },
              { QStringLiteral("revisions"),
                  QJsonArray { QJsonObject { { QStringLiteral("content"), QStringLiteral("first") },
                                   { QStringLiteral("modifiedTime"), QStringLiteral("2024-01-01T10:00:00Z") } },
                      QJsonObject { { QStringLiteral("content"), QStringLiteral("second!") },
                          { QStringLiteral("modifiedTime"), QStringLiteral("2024-02-01T10:00:00Z") } } } } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("folder") }, { QStringLiteral("folder"), true } } });
    const QString fileId = seeded[0].toObject().value(QStringLiteral("id")).toString();
    const QString folderId = seeded[1].toObject().value(QStringLiteral("id")).toString();
    const QJsonArray versionIds = seeded[0].toObject().value(QStringLiteral("versions")).toArray();

    const FakeCloudProcess::Reply file = box.api("GET", QStringLiteral("/2.0/files/") + fileId);
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.json().value(QStringLiteral("type")).toString(), QStringLiteral("file"));
    EXPECT_EQ(file.json().value(QStringLiteral("size")).toInt(), 5);
    EXPECT_EQ(file.json().value(QStringLiteral("sha1")).toString(), sha1Hex("third"));
    EXPECT_EQ(file.json().value(QStringLiteral("etag")).toString(), QStringLiteral("2"));
    EXPECT_EQ(file.json().value(QStringLiteral("file_version")).toObject().value(QStringLiteral("id")).toString(),
        versionIds.last().toString());
    const QString modifiedAt = file.json().value(QStringLiteral("modified_at")).toString();
    EXPECT_TRUE(modifiedAt.endsWith(QStringLiteral("+00:00")) && !modifiedAt.contains(u'.'))
        << modifiedAt.toStdString();
    const QJsonObject selected = box.api("GET", QStringLiteral("/2.0/files/%1?fields=size").arg(fileId)).json();
    EXPECT_TRUE(selected.contains(QStringLiteral("size")) && selected.contains(QStringLiteral("name")));
    EXPECT_FALSE(selected.contains(QStringLiteral("path_collection")));

    // A folder's id is not a file: the client's delete falls back to the folder route on this 404.
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/files/") + folderId).status, 404);
    EXPECT_EQ(box.api("DELETE", QStringLiteral("/2.0/files/") + folderId).status, 404);

    const FakeCloudProcess::Reply versions = box.api("GET", QStringLiteral("/2.0/files/%1/versions").arg(fileId));
    ASSERT_EQ(versions.status, 200);
    const QJsonArray entries = versions.json().value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].toObject().value(QStringLiteral("id")).toString(), versionIds[1].toString());
    EXPECT_EQ(entries[0].toObject().value(QStringLiteral("size")).toInt(), 7);
    EXPECT_EQ(entries[0].toObject().value(QStringLiteral("modified_at")).toString(),
        QStringLiteral("2024-02-01T10:00:00+00:00"));
    EXPECT_EQ(entries[1].toObject().value(QStringLiteral("sha1")).toString(), sha1Hex("first"));

    // A copy takes one version, the current one unless another is named.
    const FakeCloudProcess::Reply copy = box.apiJson("POST", QStringLiteral("/2.0/files/%1/copy").arg(fileId),
        { { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), folderId } } },
            { QStringLiteral("version"), versionIds.first() } });
    ASSERT_EQ(copy.status, 201) << copy.body.toStdString();
    EXPECT_EQ(copy.json().value(QStringLiteral("sha1")).toString(), sha1Hex("first"));
    EXPECT_EQ(box.apiJson("POST", QStringLiteral("/2.0/files/%1/copy").arg(fileId),
                     { { QStringLiteral("parent"), QJsonObject { { QStringLiteral("id"), folderId } } } })
                  .status,
        409);

    EXPECT_EQ(box.api("DELETE", QStringLiteral("/2.0/files/") + fileId, {},
                     { { QStringLiteral("If-Match"), QStringLiteral("0") } })
                  .status,
        412);
    EXPECT_EQ(box.api("DELETE", QStringLiteral("/2.0/files/") + fileId).status, 204);
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/files/") + fileId).status, 404);
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/files/%1/versions").arg(fileId)).status, 404);
}

} // namespace
} // namespace tarnwick::test
