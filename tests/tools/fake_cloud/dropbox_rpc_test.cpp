// The Dropbox RPC routes as a client meets them: strict arguments, Dropbox's error shapes, and the item routes
// (metadata, folders, deletion, revisions) over case-insensitive paths.

#include "dropbox_test_client.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class DropboxRpc : public ::testing::Test {
protected:
    QJsonArray seed(const QString& parent, const QJsonArray& items)
    {
        const FakeCloudProcess::Reply reply
            = cloud.control("POST", QStringLiteral("/dropbox/accounts/ada@example.com/items"),
                { { QStringLiteral("parent"), parent }, { QStringLiteral("items"), items } });
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return reply.json().value(QStringLiteral("items")).toArray();
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace"));
    DropboxTestClient dropbox { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), DropboxTestClient::allScopes) };
};

TEST_F(DropboxRpc, MalformedRequestsAreRefusedWith400AndAPlainTextReason)
{
    struct Case {
        const char* name;
        QString path;
        QByteArray body;
        QMap<QString, QString> headers;
        QString reason; // a part of the text
    };
    const QString json = QStringLiteral("application/json");
    const QString type = QStringLiteral("Content-Type");
    const QList<Case> cases {
        { "no authorization", QStringLiteral("/2/files/list_folder"), R"({"path": ""})",
            { { type, json }, { QStringLiteral("Authorization"), QString() } },
            QStringLiteral("Must provide HTTP header \"Authorization\"") },
        { "not a bearer", QStringLiteral("/2/files/list_folder"), R"({"path": ""})",
            { { type, json }, { QStringLiteral("Authorization"), QStringLiteral("Basic YTpi") } },
            QStringLiteral("Invalid authorization value") },
        { "text body", QStringLiteral("/2/files/list_folder"), R"({"path": ""})",
            { { type, QStringLiteral("text/plain") } },
            QStringLiteral("Bad HTTP \"Content-Type\" header: \"text/plain\"") },
        { "not JSON", QStringLiteral("/2/files/list_folder"), R"({"path": )", { { type, json } },
            QStringLiteral("could not decode input as JSON") },
        { "JSON content type without body", QStringLiteral("/2/users/get_current_account"), {}, { { type, json } },
            QStringLiteral("could not decode input as JSON") },
        { "unknown field", QStringLiteral("/2/files/list_folder"), R"({"path": "", "recursiv": true})",
            { { type, json } }, QStringLiteral("request body: unknown field 'recursiv'") },
        { "wrong type", QStringLiteral("/2/files/list_folder"), R"({"path": "", "recursive": "yes"})",
            { { type, json } }, QStringLiteral("request body: recursive: expected boolean, got string") },
        { "missing field", QStringLiteral("/2/files/get_metadata"), R"({"include_deleted": false})", { { type, json } },
            QStringLiteral("request body: missing required field 'path'") },
        { "relative path", QStringLiteral("/2/files/get_metadata"), R"({"path": "Documents"})", { { type, json } },
            QStringLiteral("did not match pattern") },
        { "root as slash", QStringLiteral("/2/files/list_folder"), R"({"path": "/"})", { { type, json } },
            QStringLiteral("Specify the root folder as an empty string") },
        { "metadata of the root", QStringLiteral("/2/files/get_metadata"), R"({"path": ""})", { { type, json } },
            QStringLiteral("The root folder is unsupported") },
        { "limit out of range", QStringLiteral("/2/files/list_revisions"), R"({"path": "/a", "limit": 101})",
            { { type, json } }, QStringLiteral("limit: 101 is not within range [1, 100]") },
        { "unknown mode", QStringLiteral("/2/files/list_revisions"), R"({"path": "/a", "mode": "name"})",
            { { type, json } }, QStringLiteral("mode: unknown tag 'name'") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The client adds the bearer token unless the row brings its own "Authorization" (or, empty, none).
        QMap<QString, QString> headers = testCase.headers;
        const bool anonymous = headers.value(QStringLiteral("Authorization"), QStringLiteral("x")).isEmpty();
        const FakeCloudProcess::Reply reply = anonymous
            ? cloud.request(
                QStringLiteral("dropbox-api"), "POST", testCase.path, testCase.body, { { type, headers.value(type) } })
            : dropbox.raw(QStringLiteral("dropbox-api"), "POST", testCase.path, testCase.body, headers);
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(reply.headers.value(QStringLiteral("content-type")).startsWith(QStringLiteral("text/plain")));
        EXPECT_TRUE(reply.body.contains(testCase.reason.toUtf8())) << reply.body.toStdString();
    }
}

TEST_F(DropboxRpc, TokenProblemsAnswer401WithTheirTag)
{
    const QString expiring = cloud.issueToken(QStringLiteral("ada@example.com"), DropboxTestClient::allScopes);
    cloud.control("POST", QStringLiteral("/tokens/expire"), { { QStringLiteral("accessToken"), expiring } });
    struct Case {
        const char* name;
        QString token;
        QString summary;
    };
    const QList<Case> cases {
        { "unknown", QStringLiteral("not-a-token"), QStringLiteral("invalid_access_token") },
        { "expired", expiring, QStringLiteral("expired_access_token") },
        // A token without Dropbox scopes, such as one made for Drive, reads no Dropbox files.
        { "without the scope",
            cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveFileScope }),
            QStringLiteral("missing_scope") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const FakeCloudProcess::Reply reply
            = DropboxTestClient(cloud, testCase.token)
                  .rpc(QStringLiteral("files/list_folder"), { { QStringLiteral("path"), QString() } });
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(errorSummary(reply), testCase.summary);
        EXPECT_EQ(reply.json().value(QStringLiteral("error")).toObject().value(QStringLiteral(".tag")).toString(),
            testCase.summary);
    }
}

TEST_F(DropboxRpc, RouteErrorsAnswer409WithASummaryAndTheErrorUnion)
{
    seed(QStringLiteral("/Docs"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("a.txt") },
            { QStringLiteral("content"), QStringLiteral("a") } } });
    struct Case {
        QString route;
        QJsonObject args;
        QString summary;
    };
    const auto path = [](const char* text) { return QJsonObject { { QStringLiteral("path"), QLatin1String(text) } }; };
    const QList<Case> cases {
        { QStringLiteral("files/get_metadata"), path("/Docs/b.txt"), QStringLiteral("path/not_found") },
        { QStringLiteral("files/get_metadata"), path("/Docs//a.txt"), QStringLiteral("path/malformed_path") },
        { QStringLiteral("files/get_metadata"), path("id:nothing"), QStringLiteral("path/not_found") },
        { QStringLiteral("files/list_folder"), path("/Nothing"), QStringLiteral("path/not_found") },
        { QStringLiteral("files/list_folder"), path("/Docs/a.txt"), QStringLiteral("path/not_folder") },
        { QStringLiteral("files/create_folder_v2"), path("/docs"), QStringLiteral("path/conflict/folder") },
        { QStringLiteral("files/create_folder_v2"), path("/Docs/A.TXT"), QStringLiteral("path/conflict/file") },
        { QStringLiteral("files/create_folder_v2"), path("/Docs/a.txt/sub"),
            QStringLiteral("path/conflict/file_ancestor") },
        { QStringLiteral("files/create_folder_v2"), path("/Docs/desktop.ini"), QStringLiteral("path/disallowed_name") },
        { QStringLiteral("files/delete_v2"), path("/Docs/b.txt"), QStringLiteral("path_lookup/not_found") },
        { QStringLiteral("files/list_revisions"), path("/Docs"), QStringLiteral("path/not_file") },
        { QStringLiteral("files/list_revisions"), path("/Docs/b.txt"), QStringLiteral("path/not_found") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(
            QString(testCase.route + u' ' + testCase.args.value(QStringLiteral("path")).toString()).toStdString());
        const FakeCloudProcess::Reply reply = dropbox.rpc(testCase.route, testCase.args);
        EXPECT_EQ(reply.status, 409) << reply.body.toStdString();
        EXPECT_EQ(reply.json().value(QStringLiteral("error_summary")).toString(), testCase.summary + u"/...");
        // The union spelled out: {".tag": "path", "path": {".tag": "not_found"}}.
        QJsonObject error = reply.json().value(QStringLiteral("error")).toObject();
        QStringList tags;
        while (error.contains(QStringLiteral(".tag"))) {
            const QString tag = error.value(QStringLiteral(".tag")).toString();
            tags.append(tag);
            error = error.value(tag).toObject();
        }
        EXPECT_EQ(tags.join(u'/'), testCase.summary);
    }
}

TEST_F(DropboxRpc, FoldersAreMadeWithTheirParentsAndFoundWhateverTheLetterCase)
{
    const FakeCloudProcess::Reply created = dropbox.rpc(QStringLiteral("files/create_folder_v2"),
        { { QStringLiteral("path"), QStringLiteral("/Backup/Photos 2024") } });
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    const QJsonObject folder = created.json().value(QStringLiteral("metadata")).toObject();
    EXPECT_EQ(folder.value(QStringLiteral("path_lower")).toString(), QStringLiteral("/backup/photos 2024"));
    EXPECT_EQ(folder.value(QStringLiteral("path_display")).toString(), QStringLiteral("/Backup/Photos 2024"));
    EXPECT_TRUE(folder.value(QStringLiteral("id")).toString().startsWith(QLatin1String("id:")));

    const FakeCloudProcess::Reply byPath
        = dropbox.rpc(QStringLiteral("files/get_metadata"), { { QStringLiteral("path"), QStringLiteral("/BACKUP") } });
    ASSERT_EQ(byPath.status, 200);
    EXPECT_EQ(byPath.json().value(QStringLiteral(".tag")).toString(), QStringLiteral("folder"));
    EXPECT_EQ(byPath.json().value(QStringLiteral("name")).toString(), QStringLiteral("Backup"));
    const FakeCloudProcess::Reply byId = dropbox.rpc(QStringLiteral("files/get_metadata"),
        { { QStringLiteral("path"), folder.value(QStringLiteral("id")).toString() } });
    EXPECT_EQ(byId.json().value(QStringLiteral("path_display")), folder.value(QStringLiteral("path_display")));

    const FakeCloudProcess::Reply renamed = dropbox.rpc(QStringLiteral("files/create_folder_v2"),
        { { QStringLiteral("path"), QStringLiteral("/backup") }, { QStringLiteral("autorename"), true } });
    EXPECT_EQ(renamed.json().value(QStringLiteral("metadata")).toObject().value(QStringLiteral("name")).toString(),
        QStringLiteral("backup (1)"));
}

TEST_F(DropboxRpc, DeleteRemovesAFolderWithEverythingInIt)
{
    seed(QStringLiteral("/Backup"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("Deep") }, { QStringLiteral("folder"), true },
            { QStringLiteral("children"),
                QJsonArray { QJsonObject {
                    { QStringLiteral("name"), QStringLiteral("x.bin") }, { QStringLiteral("size"), 100 } } } } } });
    const FakeCloudProcess::Reply deleted
        = dropbox.rpc(QStringLiteral("files/delete_v2"), { { QStringLiteral("path"), QStringLiteral("/backup") } });
    ASSERT_EQ(deleted.status, 200) << deleted.body.toStdString();
    EXPECT_EQ(deleted.json().value(QStringLiteral("metadata")).toObject().value(QStringLiteral(".tag")).toString(),
        QStringLiteral("folder"));
    EXPECT_EQ(dropbox
                  .rpc(QStringLiteral("files/get_metadata"),
                      { { QStringLiteral("path"), QStringLiteral("/Backup/Deep/x.bin") } })
                  .status,
        409);
    EXPECT_TRUE(entryNames(dropbox.rpc(QStringLiteral("files/list_folder"), { { QStringLiteral("path"), QString() } }))
                    .isEmpty());
}

TEST_F(DropboxRpc, RevisionsComeNewestFirstAndEachCanBeDownloaded)
{
    QJsonArray older;
    for (int i = 1; i <= 3; ++i)
        older.append(QJsonObject { { QStringLiteral("content"), QStringLiteral("version %1").arg(i) },
            { QStringLiteral("serverModified"), QStringLiteral("2024-01-0%1T10:00:00Z").arg(i) } });
    seed(QString(),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("notes.txt") },
            { QStringLiteral("content"), QStringLiteral("version 4") },
            { QStringLiteral("clientModified"), QStringLiteral("2024-02-01T08:30:00Z") },
            { QStringLiteral("revisions"), older } } });

    const FakeCloudProcess::Reply all = dropbox.rpc(QStringLiteral("files/list_revisions"),
        { { QStringLiteral("path"), QStringLiteral("/notes.txt") }, { QStringLiteral("mode"), QStringLiteral("path") },
            { QStringLiteral("limit"), 100 } });
    ASSERT_EQ(all.status, 200) << all.body.toStdString();
    EXPECT_FALSE(all.json().value(QStringLiteral("is_deleted")).toBool());
    const QJsonArray entries = all.json().value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].toObject().value(QStringLiteral("client_modified")).toString(),
        QStringLiteral("2024-02-01T08:30:00Z"));
    EXPECT_EQ(entries[3].toObject().value(QStringLiteral("server_modified")).toString(),
        QStringLiteral("2024-01-01T10:00:00Z"));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries[i].toObject();
        EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), QStringLiteral("notes.txt"));
        EXPECT_FALSE(entry.contains(QStringLiteral(".tag")));
        const FakeCloudProcess::Reply bytes
            = dropbox.download(QStringLiteral("rev:") + entry.value(QStringLiteral("rev")).toString());
        EXPECT_EQ(bytes.body, QStringLiteral("version %1").arg(4 - i).toUtf8());
        EXPECT_EQ(entry.value(QStringLiteral("content_hash")).toString(), dropboxContentHash(bytes.body));
    }

    const FakeCloudProcess::Reply limited = dropbox.rpc(QStringLiteral("files/list_revisions"),
        { { QStringLiteral("path"), QStringLiteral("/notes.txt") }, { QStringLiteral("limit"), 2 } });
    EXPECT_EQ(limited.json().value(QStringLiteral("entries")).toArray().size(), 2);
}

} // namespace
} // namespace tarnwick::test
