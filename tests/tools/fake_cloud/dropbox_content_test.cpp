// The one-request content routes: "files/upload" with its write modes and "files/download" by path, id and revision,
// with the arguments and results in header-safe JSON.

#include "dropbox_test_client.h"

#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class DropboxContent : public ::testing::Test {
protected:
    static QJsonObject updateMode(const QString& rev)
    {
        return { { QStringLiteral(".tag"), QStringLiteral("update") }, { QStringLiteral("update"), rev } };
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    DropboxTestClient dropbox { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), DropboxTestClient::allScopes) };
};

TEST_F(DropboxContent, UploadModesDecideBetweenANewVersionAConflictAndANewName)
{
    const FakeCloudProcess::Reply first = dropbox.upload(QStringLiteral("/Docs/report.txt"), "one");
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    const QString firstRev = first.json().value(QStringLiteral("rev")).toString();
    EXPECT_EQ(first.json().value(QStringLiteral("content_hash")).toString(), dropboxContentHash("one"));
    EXPECT_FALSE(first.json().contains(QStringLiteral(".tag")));

    struct Case {
        const char* name;
        QJsonValue mode;
        bool autorename;
        QByteArray content;
        int status;
        QString summaryOrName; // the error summary, or the stored file's name
        bool newRevision;
    };
    const QList<Case> cases {
        { "add onto a file", QStringLiteral("add"), false, "two", 409, QStringLiteral("path/conflict/file"), false },
        { "add with the same content", QStringLiteral("add"), false, "one", 200, QStringLiteral("report.txt"), false },
        { "add with autorename", QStringLiteral("add"), true, "two", 200, QStringLiteral("REPORT (1).txt"), false },
        { "update from an old rev", updateMode(QStringLiteral("0123456789abcdef")), false, "three", 409,
            QStringLiteral("path/conflict/file"), false },
        { "update from the newest rev", updateMode(firstRev), false, "four", 200, QStringLiteral("report.txt"), true },
        { "overwrite", QJsonObject { { QStringLiteral(".tag"), QStringLiteral("overwrite") } }, false, "five", 200,
            QStringLiteral("report.txt"), true },
    };
    int revisions = 1;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const FakeCloudProcess::Reply reply = dropbox.content(QStringLiteral("files/upload"),
            { { QStringLiteral("path"), QStringLiteral("/docs/REPORT.txt") }, { QStringLiteral("mode"), testCase.mode },
                { QStringLiteral("autorename"), testCase.autorename } },
            testCase.content);
        EXPECT_EQ(reply.status, testCase.status) << reply.body.toStdString();
        if (testCase.status == 409)
            EXPECT_EQ(errorSummary(reply), testCase.summaryOrName);
        else
            EXPECT_EQ(reply.json().value(QStringLiteral("name")).toString(), testCase.summaryOrName);
        revisions += testCase.newRevision ? 1 : 0;
        const FakeCloudProcess::Reply history = dropbox.rpc(QStringLiteral("files/list_revisions"),
            { { QStringLiteral("path"), QStringLiteral("/Docs/report.txt") }, { QStringLiteral("limit"), 100 } });
        EXPECT_EQ(entryNames(history).size(), revisions);
    }
    EXPECT_EQ(dropbox.download(QStringLiteral("/Docs/report.txt")).body, QByteArray("five"));
}

TEST_F(DropboxContent, ArgumentsAndResultsTravelAsHeaderSafeJson)
{
    const QString name = QStringLiteral("Résumé \u00e9t\u00e9 \U0001F600.txt");
    const QString path = u'/' + name;
    const FakeCloudProcess::Reply stored = dropbox.upload(path, "hello");
    ASSERT_EQ(stored.status, 200) << stored.body.toStdString();
    EXPECT_EQ(stored.json().value(QStringLiteral("name")).toString(), name);

    const FakeCloudProcess::Reply downloaded = dropbox.download(path.toUpper());
    ASSERT_EQ(downloaded.status, 200) << downloaded.body.toStdString();
    EXPECT_EQ(downloaded.body, QByteArray("hello"));
    const QByteArray result = downloaded.headers.value(QStringLiteral("dropbox-api-result")).toLatin1();
    EXPECT_TRUE(std::all_of(result.begin(), result.end(), [](char c) { return static_cast<unsigned char>(c) < 0x7f; }))
        << result.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(result).object().value(QStringLiteral("path_display")).toString(), path);

    // The same arguments written as raw UTF-8 are no header-safe JSON.
    const FakeCloudProcess::Reply raw = dropbox.raw(QStringLiteral("dropbox-content"), "POST",
        QStringLiteral("/2/files/download"), {},
        { { QStringLiteral("Dropbox-API-Arg"),
            QString::fromUtf8(
                QJsonDocument(QJsonObject { { QStringLiteral("path"), path } }).toJson(QJsonDocument::Compact)) } });
    EXPECT_EQ(raw.status, 400);
    EXPECT_TRUE(raw.body.contains("Dropbox-API-Arg"));

    // Downloads also take GET with the arguments in the "arg" parameter.
    const QByteArray arg
        = QJsonDocument(QJsonObject { { QStringLiteral("path"), path } }).toJson(QJsonDocument::Compact);
    const FakeCloudProcess::Reply viaGet = dropbox.raw(QStringLiteral("dropbox-content"), "GET",
        QStringLiteral("/2/files/download?arg=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(arg))),
        {}, {});
    EXPECT_EQ(viaGet.body, QByteArray("hello"));
}

TEST_F(DropboxContent, PercentSignsInTheArgumentHeaderArePartOfTheName)
{
    // Header values are taken as sent: nothing in them is percent-decoded, so a name keeps its "%" signs.
    for (const QString& name :
        { QStringLiteral("a%20b.txt"), QStringLiteral("100%.txt"), QStringLiteral("%25%zz%.txt") }) {
        SCOPED_TRACE(name.toStdString());
        const FakeCloudProcess::Reply stored = dropbox.upload(u'/' + name, name.toUtf8());
        ASSERT_EQ(stored.status, 200) << stored.body.toStdString();
        EXPECT_EQ(stored.json().value(QStringLiteral("name")).toString(), name);
        EXPECT_EQ(dropbox.download(u'/' + name).body, name.toUtf8());
    }
    const FakeCloudProcess::Reply listing
        = dropbox.rpc(QStringLiteral("files/list_folder"), { { QStringLiteral("path"), QString() } });
    QStringList names = entryNames(listing);
    names.sort();
    EXPECT_EQ(names,
        (QStringList { QStringLiteral("%25%zz%.txt"), QStringLiteral("100%.txt"), QStringLiteral("a%20b.txt") }));
}

TEST_F(DropboxContent, DownloadsByIdAndRangeAndRefusals)
{
    const QByteArray bytes = "0123456789";
    const FakeCloudProcess::Reply stored = dropbox.upload(QStringLiteral("/digits.txt"), bytes);
    const QString id = stored.json().value(QStringLiteral("id")).toString();
    EXPECT_EQ(dropbox.download(id).body, bytes);

    const FakeCloudProcess::Reply slice = dropbox.content(QStringLiteral("files/download"),
        { { QStringLiteral("path"), QStringLiteral("/digits.txt") } }, {},
        { { QStringLiteral("Range"), QStringLiteral("bytes=2-4") }, { QStringLiteral("Content-Type"), QString() } });
    EXPECT_EQ(slice.status, 206);
    EXPECT_EQ(slice.body, QByteArray("234"));
    EXPECT_EQ(slice.headers.value(QStringLiteral("content-range")), QStringLiteral("bytes 2-4/10"));
    const FakeCloudProcess::Reply past = dropbox.content(QStringLiteral("files/download"),
        { { QStringLiteral("path"), QStringLiteral("/digits.txt") } }, {},
        { { QStringLiteral("Range"), QStringLiteral("bytes=10-") }, { QStringLiteral("Content-Type"), QString() } });
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.headers.value(QStringLiteral("content-range")), QStringLiteral("bytes */10"));

    dropbox.rpc(QStringLiteral("files/create_folder_v2"), { { QStringLiteral("path"), QStringLiteral("/Folder") } });
    struct Case {
        QString path;
        int status;
        QString summary;
    };
    const QList<Case> cases { { QStringLiteral("/missing.txt"), 409, QStringLiteral("path/not_found") },
        { QStringLiteral("/Folder"), 409, QStringLiteral("path/not_file") },
        { QStringLiteral("rev:0123456789abcdef"), 409, QStringLiteral("path/not_found") },
        { QStringLiteral("digits.txt"), 400, {} } };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path.toStdString());
        const FakeCloudProcess::Reply reply = dropbox.download(testCase.path);
        EXPECT_EQ(reply.status, testCase.status);
        EXPECT_EQ(errorSummary(reply), testCase.summary);
    }
}

TEST_F(DropboxContent, UploadChecksTheContentHashTheTypeAndTheQuota)
{
    const FakeCloudProcess::Reply mismatch = dropbox.content(QStringLiteral("files/upload"),
        { { QStringLiteral("path"), QStringLiteral("/a.txt") },
            { QStringLiteral("content_hash"), dropboxContentHash("b") } },
        "a");
    EXPECT_EQ(mismatch.status, 409);
    EXPECT_EQ(errorSummary(mismatch), QStringLiteral("content_hash_mismatch"));
    EXPECT_EQ(dropbox
                  .content(QStringLiteral("files/upload"),
                      { { QStringLiteral("path"), QStringLiteral("/a.txt") },
                          { QStringLiteral("content_hash"), dropboxContentHash("a") } },
                      "a")
                  .status,
        200);

    const FakeCloudProcess::Reply json
        = dropbox.content(QStringLiteral("files/upload"), { { QStringLiteral("path"), QStringLiteral("/b.txt") } }, "b",
            { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } });
    EXPECT_EQ(json.status, 400);
    EXPECT_TRUE(json.body.contains("Content-Type"));

    cloud.control("POST", QStringLiteral("/accounts"),
        { { QStringLiteral("email"), QStringLiteral("small@example.com") }, { QStringLiteral("quotaBytes"), 10 } });
    const DropboxTestClient small(
        cloud, cloud.issueToken(QStringLiteral("small@example.com"), DropboxTestClient::allScopes));
    EXPECT_EQ(small.upload(QStringLiteral("/fits.bin"), QByteArray(8, 'x')).status, 200);
    const FakeCloudProcess::Reply full = small.upload(QStringLiteral("/more.bin"), QByteArray(8, 'y'));
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(errorSummary(full), QStringLiteral("path/insufficient_space"));
    // Replacing a file counts only the growth.
    EXPECT_EQ(small.upload(QStringLiteral("/fits.bin"), QByteArray(10, 'z'), QStringLiteral("overwrite")).status, 200);
}

TEST_F(DropboxContent, AFailedUploadLeavesItsBytesInASessionThatAFinishCanStore)
{
    dropbox.rpc(QStringLiteral("files/create_folder_v2"), { { QStringLiteral("path"), QStringLiteral("/taken") } });
    const FakeCloudProcess::Reply refused = dropbox.upload(QStringLiteral("/taken"), "payload");
    ASSERT_EQ(refused.status, 409);
    EXPECT_EQ(errorSummary(refused), QStringLiteral("path/conflict/folder"));
    const QString session = refused.json()
                                .value(QStringLiteral("error"))
                                .toObject()
                                .value(QStringLiteral("upload_session_id"))
                                .toString();
    ASSERT_FALSE(session.isEmpty());
    const FakeCloudProcess::Reply stored = dropbox.finish(session, 7, QStringLiteral("/elsewhere.txt"));
    ASSERT_EQ(stored.status, 200) << stored.body.toStdString();
    EXPECT_EQ(dropbox.download(QStringLiteral("/elsewhere.txt")).body, QByteArray("payload"));
}

} // namespace
} // namespace tarnwick::test
