// The fault controls on the Dropbox hosts: injected answers in Dropbox's shapes, host filters, and the counters.

#include "drive_test_client.h"
#include "dropbox_test_client.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::test {
namespace {

class DropboxFaults : public ::testing::Test {
protected:
    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    DropboxTestClient dropbox { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), DropboxTestClient::allScopes) };
};

TEST_F(DropboxFaults, StatusFaultsAnswerEachRouteInDropboxsShape)
{
    ASSERT_EQ(dropbox.upload(QStringLiteral("/a.txt"), "a").status, 200);
    using Call = std::function<FakeCloudProcess::Reply(const DropboxTestClient&)>;
    const Call listFolder = [](const DropboxTestClient& client) {
        return client.rpc(QStringLiteral("files/list_folder"), { { QStringLiteral("path"), QString() } });
    };
    const Call download = [](const DropboxTestClient& client) { return client.download(QStringLiteral("/a.txt")); };
    const Call append
        = [](const DropboxTestClient& client) { return client.append(client.startSession(false), 0, "x", true); };
    const Call account = [](const DropboxTestClient& client) {
        return client.raw(
            QStringLiteral("dropbox-api"), "POST", QStringLiteral("/2/users/get_current_account"), {}, {});
    };
    struct Case {
        const char* name;
        QString path;
        Call call;
        int status;
        QString reason;
        QString summary; // empty: a plain-text answer
    };
    const QList<Case> cases {
        { "409 on a listing", QStringLiteral("/2/files/list_folder"), listFolder, 409, QStringLiteral("path/not_found"),
            QStringLiteral("path/not_found") },
        { "409 lookup failure on a session", QStringLiteral("/2/files/upload_session/append*"), append, 409,
            QStringLiteral("lookup_failed/not_found"), QStringLiteral("lookup_failed/not_found") },
        { "429 on a download", QStringLiteral("/2/files/download"), download, 429, {},
            QStringLiteral("too_many_requests") },
        { "429 write contention", QStringLiteral("/2/files/list_folder"), listFolder, 429,
            QStringLiteral("too_many_write_operations"), QStringLiteral("too_many_write_operations") },
        { "401 expired", QStringLiteral("/2/users/get_current_account"), account, 401,
            QStringLiteral("expired_access_token"), QStringLiteral("expired_access_token") },
        { "401 by default", QStringLiteral("/2/files/download"), download, 401, {},
            QStringLiteral("invalid_access_token") },
        { "400", QStringLiteral("/2/files/list_folder"), listFolder, 400, {}, {} },
        { "500", QStringLiteral("/2/files/upload_session/append_v2"), append, 500, {}, {} },
        { "503", QStringLiteral("/2/files/download"), download, 503, {}, {} },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        cloud.control("DELETE", QStringLiteral("/counters"));
        cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") },
            { QStringLiteral("path"), testCase.path }, { QStringLiteral("status"), testCase.status },
            { QStringLiteral("reason"), testCase.reason }, { QStringLiteral("retryAfterSeconds"), 3 } });
        const FakeCloudProcess::Reply reply = testCase.call(dropbox);
        EXPECT_EQ(reply.status, testCase.status);
        EXPECT_EQ(reply.headers.value(QStringLiteral("retry-after")), QStringLiteral("3"));
        if (testCase.summary.isEmpty()) {
            EXPECT_TRUE(reply.headers.value(QStringLiteral("content-type")).startsWith(QStringLiteral("text/plain")));
        } else {
            EXPECT_EQ(errorSummary(reply), testCase.summary);
        }
        if (testCase.status == 429) {
            EXPECT_EQ(reply.json()
                          .value(QStringLiteral("error"))
                          .toObject()
                          .value(QStringLiteral("reason"))
                          .toObject()
                          .value(QStringLiteral(".tag"))
                          .toString(),
                testCase.summary);
        }
        EXPECT_EQ(cloud.faultHits(QStringLiteral("status")), 1);
        // The fault is used up: the next request is served.
        EXPECT_NE(testCase.call(dropbox).status, testCase.status);
    }
}

TEST_F(DropboxFaults, AHostFilterKeepsAFaultOffTheOtherHostsAndTheCountersNameEveryRoute)
{
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 503 },
        { QStringLiteral("host"), QStringLiteral("dropbox-content") }, { QStringLiteral("count"), -1 } });
    EXPECT_EQ(dropbox.rpc(QStringLiteral("files/list_folder"), { { QStringLiteral("path"), QString() } }).status, 200);
    EXPECT_EQ(dropbox.upload(QStringLiteral("/a.txt"), "a").status, 503);
    EXPECT_EQ(dropbox.download(QStringLiteral("/a.txt")).status, 503);
    EXPECT_EQ(cloud.requestCount(QStringLiteral("dropbox.files.list_folder")), 1);
    EXPECT_EQ(cloud.requestCount(QStringLiteral("dropbox.files.upload")), 1);
    EXPECT_EQ(cloud.requestCount(QStringLiteral("dropbox.files.download")), 1);
    EXPECT_EQ(cloud.faultHits(QStringLiteral("status")), 2);
}

TEST_F(DropboxFaults, AResetDuringAnUploadStoresNothing)
{
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("reset") },
        { QStringLiteral("path"), QStringLiteral("/2/files/upload") }, { QStringLiteral("afterBytes"), 1000 } });
    EXPECT_EQ(dropbox.upload(QStringLiteral("/cut.bin"), testBytes(5000)).status, 0);
    EXPECT_EQ(
        dropbox.rpc(QStringLiteral("files/get_metadata"), { { QStringLiteral("path"), QStringLiteral("/cut.bin") } })
            .status,
        409);
    EXPECT_EQ(dropbox.upload(QStringLiteral("/cut.bin"), testBytes(5000)).status, 200);
}

} // namespace
} // namespace tarnwick::test
