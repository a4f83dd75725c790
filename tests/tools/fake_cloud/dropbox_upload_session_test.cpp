// Dropbox upload sessions: the concurrent mode's block rules, sequential offsets, expiry and interrupted appends.

#include "drive_test_client.h"
#include "dropbox_test_client.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace tarnwick::test {
namespace {

constexpr qint64 block = DropboxTestClient::block;

class DropboxUploadSession : public ::testing::Test {
protected:
    QJsonObject describe(const QString& session)
    {
        return cloud.control("GET", QStringLiteral("/dropbox/sessions/") + session).json();
    }

    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    DropboxTestClient dropbox { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), DropboxTestClient::allScopes) };
};

TEST_F(DropboxUploadSession, ConcurrentBlocksInAnyOrderAndInParallelMakeTheFile)
{
    const QByteArray content = testBytes(3 * block + 1000, 7);
    const QString session = dropbox.startSession(true);
    ASSERT_FALSE(session.isEmpty());

    std::vector<int> statuses(3);
    std::vector<std::thread> senders;
    for (int index : { 2, 0, 1 }) {
        senders.emplace_back([&, index] {
            statuses[static_cast<size_t>(index)]
                = dropbox.append(session, index * block, content.mid(index * block, block), false).status;
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(statuses, (std::vector<int> { 200, 200, 200 }));
    EXPECT_EQ(describe(session).value(QStringLiteral("blocks")).toArray(), (QJsonArray { 0, 1, 2 }));

    const FakeCloudProcess::Reply tail = dropbox.append(session, 3 * block, content.mid(3 * block), true);
    ASSERT_EQ(tail.status, 200) << tail.body.toStdString();
    EXPECT_EQ(tail.body, QByteArray("null"));
    const FakeCloudProcess::Reply finished = dropbox.finish(session, content.size(), QStringLiteral("/big.bin"));
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    EXPECT_EQ(finished.json().value(QStringLiteral("size")).toInteger(), content.size());
    EXPECT_EQ(finished.json().value(QStringLiteral("content_hash")).toString(), dropboxContentHash(content));
    EXPECT_EQ(md5Hex(dropbox.download(QStringLiteral("/big.bin")).body), md5Hex(content));
    // A finished session takes nothing more.
    EXPECT_EQ(errorSummary(dropbox.finish(session, content.size(), QStringLiteral("/again.bin"))),
        QStringLiteral("lookup_failed/closed"));
}

TEST_F(DropboxUploadSession, AWholeNumberOfBlocksClosesWithAnEmptyAppend)
{
    const QByteArray content = testBytes(block, 3);
    const QString session = dropbox.startSession(true);
    ASSERT_EQ(dropbox.append(session, 0, content, false).status, 200);
    ASSERT_EQ(dropbox.append(session, block, {}, true).status, 200);
    const FakeCloudProcess::Reply finished = dropbox.finish(session, block, QStringLiteral("/exact.bin"));
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    EXPECT_EQ(finished.json().value(QStringLiteral("content_hash")).toString(), dropboxContentHash(content));
}

TEST_F(DropboxUploadSession, ConcurrentRulesAreEnforcedOnEveryRequest)
{
    using Steps = std::function<FakeCloudProcess::Reply(const DropboxTestClient&, const QString&)>;
    const QByteArray one = testBytes(block, 1);
    struct Case {
        const char* name;
        Steps steps; // the last reply is the one checked
        QString summary;
    };
    const QList<Case> cases {
        { "start with data",
            [](const DropboxTestClient& client, const QString&) {
                return client.content(QStringLiteral("files/upload_session/start"),
                    { { QStringLiteral("session_type"), QStringLiteral("concurrent") } }, "data");
            },
            QStringLiteral("concurrent_session_data_not_allowed") },
        { "start closed",
            [](const DropboxTestClient& client, const QString&) {
                return client.content(QStringLiteral("files/upload_session/start"),
                    { { QStringLiteral("session_type"), QStringLiteral("concurrent") },
                        { QStringLiteral("close"), true } });
            },
            QStringLiteral("concurrent_session_close_not_allowed") },
        { "offset off a block",
            [&](const DropboxTestClient& client, const QString& s) { return client.append(s, 1000, one, false); },
            QStringLiteral("concurrent_session_invalid_offset") },
        { "part of a block",
            [](const DropboxTestClient& client, const QString& s) {
                return client.append(s, 0, testBytes(block - 1), false);
            },
            QStringLiteral("concurrent_session_invalid_data_size") },
        { "finish before close",
            [&](const DropboxTestClient& client, const QString& s) {
                client.append(s, 0, one, false);
                return client.finish(s, block, QStringLiteral("/x"));
            },
            QStringLiteral("concurrent_session_not_closed") },
        { "finish with a block missing",
            [&](const DropboxTestClient& client, const QString& s) {
                client.append(s, block, one, false);
                client.append(s, 2 * block, "tail", true);
                return client.finish(s, 2 * block + 4, QStringLiteral("/x"));
            },
            QStringLiteral("concurrent_session_missing_data") },
        { "finish at another offset",
            [&](const DropboxTestClient& client, const QString& s) {
                client.append(s, 0, one, false);
                client.append(s, block, "tail", true);
                return client.finish(s, block, QStringLiteral("/x"));
            },
            QStringLiteral("lookup_failed/incorrect_offset") },
        { "append after close",
            [&](const DropboxTestClient& client, const QString& s) {
                client.append(s, block, "tail", true);
                return client.append(s, 0, one, false);
            },
            QStringLiteral("closed") },
        { "close below blocks held",
            [&](const DropboxTestClient& client, const QString& s) {
                client.append(s, 2 * block, one, false);
                return client.append(s, 0, "short", true);
            },
            QStringLiteral("incorrect_offset") },
        { "finish with data",
            [&](const DropboxTestClient& client, const QString& s) {
                client.append(s, 0, "all", true);
                return client.content(QStringLiteral("files/upload_session/finish"),
                    { { QStringLiteral("cursor"),
                          QJsonObject { { QStringLiteral("session_id"), s }, { QStringLiteral("offset"), 3 } } },
                        { QStringLiteral("commit"),
                            QJsonObject { { QStringLiteral("path"), QStringLiteral("/x") } } } },
                    "more");
            },
            QStringLiteral("concurrent_session_data_not_allowed") },
        { "no such session",
            [&](const DropboxTestClient& client, const QString&) {
                return client.append(QStringLiteral("AAAA-unknown"), 0, one, false);
            },
            QStringLiteral("not_found") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const FakeCloudProcess::Reply reply = testCase.steps(dropbox, dropbox.startSession(true));
        EXPECT_EQ(reply.status, 409) << reply.body.toStdString();
        EXPECT_EQ(errorSummary(reply), testCase.summary);
    }
    // The offset a client should have used comes with the error.
    const QString session = dropbox.startSession(true);
    dropbox.append(session, 0, "all", true);
    const FakeCloudProcess::Reply wrong = dropbox.finish(session, 5, QStringLiteral("/x"));
    EXPECT_EQ(wrong.json()
                  .value(QStringLiteral("error"))
                  .toObject()
                  .value(QStringLiteral("lookup_failed"))
                  .toObject()
                  .value(QStringLiteral("correct_offset"))
                  .toInt(),
        3);
}

TEST_F(DropboxUploadSession, ASequentialSessionTakesItsBytesInOrder)
{
    const FakeCloudProcess::Reply started = dropbox.content(QStringLiteral("files/upload_session/start"), {}, "abc");
    ASSERT_EQ(started.status, 200);
    const QString session = started.json().value(QStringLiteral("session_id")).toString();

    const FakeCloudProcess::Reply behind = dropbox.append(session, 1, "def", false);
    EXPECT_EQ(errorSummary(behind), QStringLiteral("incorrect_offset"));
    EXPECT_EQ(
        behind.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("correct_offset")).toInt(), 3);
    ASSERT_EQ(dropbox.append(session, 3, "def", false).status, 200);

    const FakeCloudProcess::Reply finished = dropbox.content(QStringLiteral("files/upload_session/finish"),
        { { QStringLiteral("cursor"),
              QJsonObject { { QStringLiteral("session_id"), session }, { QStringLiteral("offset"), 6 } } },
            { QStringLiteral("commit"), QJsonObject { { QStringLiteral("path"), QStringLiteral("/seq.txt") } } } },
        "gh");
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    EXPECT_EQ(finished.json().value(QStringLiteral("content_hash")).toString(), dropboxContentHash("abcdefgh"));
    EXPECT_EQ(dropbox.download(QStringLiteral("/seq.txt")).body, QByteArray("abcdefgh"));
}

TEST_F(DropboxUploadSession, AnExpiredSessionOrOneOfAnotherAccountIsNotFound)
{
    const QString session = dropbox.startSession(true);
    ASSERT_EQ(dropbox.append(session, 0, testBytes(block), false).status, 200);

    cloud.createAccount(QStringLiteral("bob@example.com"));
    const DropboxTestClient bob(
        cloud, cloud.issueToken(QStringLiteral("bob@example.com"), DropboxTestClient::allScopes));
    EXPECT_EQ(errorSummary(bob.append(session, block, testBytes(block), false)), QStringLiteral("not_found"));

    const QJsonArray listed
        = cloud.control("GET", QStringLiteral("/sessions")).json().value(QStringLiteral("sessions")).toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().toObject().value(QStringLiteral("provider")).toString(), QStringLiteral("dropbox"));
    ASSERT_EQ(cloud.control("POST", QStringLiteral("/sessions/expire"), { { QStringLiteral("id"), session } })
                  .json()
                  .value(QStringLiteral("expired"))
                  .toInt(),
        1);
    EXPECT_EQ(errorSummary(dropbox.append(session, block, "tail", true)), QStringLiteral("not_found"));
    EXPECT_EQ(
        errorSummary(dropbox.finish(session, block, QStringLiteral("/x"))), QStringLiteral("lookup_failed/not_found"));
}

TEST_F(DropboxUploadSession, AnInterruptedAppendStoresNothingAndTheBlockCanBeSentAgain)
{
    const QByteArray content = testBytes(2 * block + 10, 5);
    const QString session = dropbox.startSession(true);
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("reset") },
        { QStringLiteral("path"), QStringLiteral("/2/files/upload_session/append_v2") },
        { QStringLiteral("afterBytes"), 3 * block / 2 } });
    // An append of two blocks breaks inside the second: neither is kept.
    EXPECT_EQ(dropbox.append(session, 0, content.left(2 * block), false).status, 0);
    EXPECT_TRUE(describe(session).value(QStringLiteral("blocks")).toArray().isEmpty());

    ASSERT_EQ(dropbox.append(session, 0, content.left(2 * block), false).status, 200);
    ASSERT_EQ(dropbox.append(session, 2 * block, content.mid(2 * block), true).status, 200);
    const FakeCloudProcess::Reply finished = dropbox.finish(session, content.size(), QStringLiteral("/resumed.bin"));
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    EXPECT_EQ(md5Hex(dropbox.download(QStringLiteral("/resumed.bin")).body), md5Hex(content));
}

TEST_F(DropboxUploadSession, AFinishThatCannotStoreKeepsTheBytesForAnotherPath)
{
    dropbox.rpc(QStringLiteral("files/create_folder_v2"), { { QStringLiteral("path"), QStringLiteral("/taken") } });
    const QString session = dropbox.startSession(true);
    dropbox.append(session, 0, "bytes", true);
    const FakeCloudProcess::Reply refused = dropbox.finish(session, 5, QStringLiteral("/taken"));
    EXPECT_EQ(errorSummary(refused), QStringLiteral("path/conflict/folder"));
    ASSERT_EQ(dropbox.finish(session, 5, QStringLiteral("/free.txt")).status, 200);
    EXPECT_EQ(dropbox.download(QStringLiteral("/free.txt")).body, QByteArray("bytes"));
}

} // namespace
} // namespace tarnwick::test
