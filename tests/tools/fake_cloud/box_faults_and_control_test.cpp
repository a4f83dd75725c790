// Faults and counters on the Box hosts, and the Box control routes: checked bodies, seeding, reset.

#include "box_test_client.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class BoxFaultsAndControl : public ::testing::Test {
protected:
    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
    BoxTestClient box { cloud,
        cloud.issueToken(QStringLiteral("ada@example.com"), { QStringLiteral("root_readwrite") }) };
};

TEST_F(BoxFaultsAndControl, InjectedFaultsAnswerInBoxsErrorShape)
{
    struct Case {
        QString host;
        QByteArray method;
        QString path;
        int status;
        QString reason;
        QString expectedCode;
    };
    const QList<Case> cases {
        { QStringLiteral("box-api"), "GET", QStringLiteral("/2.0/folders/0/items"), 429, {},
            QStringLiteral("rate_limit_exceeded") },
        { QStringLiteral("box-api"), "GET", QStringLiteral("/2.0/folders/0/items"), 503, {},
            QStringLiteral("unavailable") },
        { QStringLiteral("box-upload"), "POST", QStringLiteral("/api/2.0/files/upload_sessions"), 500, {},
            QStringLiteral("internal_server_error") },
        { QStringLiteral("box-api"), "GET", QStringLiteral("/2.0/users/me"), 409,
            QStringLiteral("operation_blocked_temporary"), QStringLiteral("operation_blocked_temporary") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(QString(testCase.host + u' ' + testCase.path).toStdString());
        cloud.control("DELETE", QStringLiteral("/counters"));
        cloud.addFault(
            { { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("host"), testCase.host },
                { QStringLiteral("method"), QString::fromLatin1(testCase.method) },
                { QStringLiteral("path"), testCase.path }, { QStringLiteral("status"), testCase.status },
                { QStringLiteral("reason"), testCase.reason }, { QStringLiteral("retryAfterSeconds"), 5 } });
        const FakeCloudProcess::Reply reply = cloud.request(testCase.host, testCase.method, testCase.path, "{}",
            { { QStringLiteral("Authorization"), QStringLiteral("Bearer x") } });
        EXPECT_EQ(reply.status, testCase.status);
        EXPECT_EQ(reply.headers.value(QStringLiteral("retry-after")), QStringLiteral("5"));
        EXPECT_EQ(reply.json().value(QStringLiteral("type")).toString(), QStringLiteral("error"));
        EXPECT_EQ(reply.json().value(QStringLiteral("status")).toInt(), testCase.status);
        EXPECT_EQ(reply.json().value(QStringLiteral("code")).toString(), testCase.expectedCode);
        EXPECT_EQ(cloud.faultHits(QStringLiteral("status")), 1);
    }
    // A fault on one host leaves the same path on another alone, and every request is counted by its route.
    cloud.control("DELETE", QStringLiteral("/counters"));
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") },
        { QStringLiteral("host"), QStringLiteral("box-upload") }, { QStringLiteral("status"), 503 },
        { QStringLiteral("count"), -1 } });
    EXPECT_EQ(box.api("GET", QStringLiteral("/2.0/folders/0/items")).status, 200);
    EXPECT_EQ(box.createSession(QStringLiteral("0"), QStringLiteral("a"), 1).status, 503);
    EXPECT_EQ(cloud.requestCount(QStringLiteral("box.folders.items")), 1);
    EXPECT_EQ(cloud.requestCount(QStringLiteral("box.sessions.create")), 1);
}

TEST_F(BoxFaultsAndControl, ControlBodiesAreCheckedByName)
{
    struct Case {
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        QString message;
    };
    const QString items = QStringLiteral("/box/accounts/ada@example.com/items");
    const QList<Case> cases {
        { "PUT", QStringLiteral("/box/settings"), R"({"partSize": "big"})", 400,
            QStringLiteral("\"partSize\" must be an integer") },
        { "PUT", QStringLiteral("/box/settings"), R"({"partSize": 0})", 400,
            QStringLiteral("\"partSize\" must be from 1 to 134217728") },
        { "PUT", QStringLiteral("/box/settings"), R"({"commitProcessingResponses": -1})", 400,
            QStringLiteral("the numbers of 202 answers must be from 0 to 1000") },
        { "PUT", QStringLiteral("/box/settings"), R"({"partsize": 5})", 400,
            QStringLiteral("unknown field \"partsize\"") },
        { "PUT", QStringLiteral("/box/backend"), R"({"appRedirectUris": ["app://x?y=1"]})", 400,
            QStringLiteral("\"appRedirectUris\" must hold URIs without query or fragment: app://x?y=1") },
        { "PUT", QStringLiteral("/box/backend"), R"({"refuseRefresh": 1})", 400,
            QStringLiteral("\"refuseRefresh\" must be true or false") },
        { "PUT", QStringLiteral("/oauth/box"), R"({"accessTokenLifetime": 0})", 400,
            QStringLiteral("\"accessTokenLifetime\" must be positive") },
        { "POST", items, R"({"items": [{"folder": true}]})", 400,
            QStringLiteral("missing required field \"items[0].name\"") },
        { "POST", items, R"({"items": [{"name": "a/b"}]})", 400,
            QStringLiteral("\"items[0].name\" is not a name Box takes: Item name invalid") },
        { "POST", items, R"({"items": [{"name": "A.txt"}, {"name": "a.TXT"}]})", 400,
            QStringLiteral("\"items[1].name\" repeats the name of another item") },
        { "POST", items, R"({"items": [{"name": "d", "folder": true, "revisions": []}]})", 400,
            QStringLiteral("\"items[0].revisions\" does not apply to a folder") },
        { "POST", items, R"({"items": [{"name": "f", "revisions": [{"size": -1}]}]})", 400,
            QStringLiteral("\"items[0].revisions[0].size\" must not be negative") },
        { "POST", items, R"({"parent": "404", "items": [{"name": "f"}]})", 404,
            QStringLiteral("No such parent folder") },
        { "POST", QStringLiteral("/box/accounts/nobody@example.com/items"), R"({"items": []})", 404,
            QStringLiteral("No such account") },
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
    // Nothing of it took effect.
    EXPECT_TRUE(cloud.control("GET", QStringLiteral("/box/accounts/ada@example.com/tree"))
                    .json()
                    .value(QStringLiteral("children"))
                    .toArray()
                    .isEmpty());
    EXPECT_EQ(cloud.control("GET", QStringLiteral("/box/settings")).json().value(QStringLiteral("partSize")).toInt(),
        8 * 1024 * 1024);

    // An item the folder already holds is refused as a whole.
    seedBox(cloud, QStringLiteral("ada@example.com"), QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("x") } } });
    const FakeCloudProcess::Reply clash = cloud.control("POST", items,
        { { QStringLiteral("items"),
            QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("y") } },
                QJsonObject { { QStringLiteral("name"), QStringLiteral("X") } } } } });
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(cloud.control("GET", QStringLiteral("/box/accounts/ada@example.com/tree"))
                  .json()
                  .value(QStringLiteral("children"))
                  .toArray()
                  .size(),
        1);
}

TEST_F(BoxFaultsAndControl, ResetForgetsBoxSettingsAndTrees)
{
    setBoxSettings(cloud, { { QStringLiteral("partSize"), 1024 }, { QStringLiteral("downloadNotReadyResponses"), 4 } });
    cloud.control("PUT", QStringLiteral("/box/backend"), { { QStringLiteral("refuseRefresh"), true } });
    cloud.control("PUT", QStringLiteral("/oauth/box"), { { QStringLiteral("deny"), true } });
    seedBox(cloud, QStringLiteral("ada@example.com"), QStringLiteral("0"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("x") } } });

    cloud.reset();
    cloud.createAccount(QStringLiteral("ada@example.com"));
    EXPECT_EQ(cloud.control("GET", QStringLiteral("/box/settings")).json().value(QStringLiteral("partSize")).toInt(),
        8 * 1024 * 1024);
    EXPECT_EQ(cloud.control("GET", QStringLiteral("/box/settings"))
                  .json()
                  .value(QStringLiteral("downloadNotReadyResponses"))
                  .toInt(),
        0);
    EXPECT_FALSE(
        cloud.control("GET", QStringLiteral("/box/backend")).json().value(QStringLiteral("refuseRefresh")).toBool());
    EXPECT_FALSE(cloud.control("GET", QStringLiteral("/oauth/box")).json().value(QStringLiteral("deny")).toBool());
    EXPECT_TRUE(cloud.control("GET", QStringLiteral("/box/accounts/ada@example.com/tree"))
                    .json()
                    .value(QStringLiteral("children"))
                    .toArray()
                    .isEmpty());
}

TEST_F(BoxFaultsAndControl, EndpointsFileNamesEveryBoxService)
{
    const QJsonObject endpoints = cloud.endpoints();
    for (const char* key : { "boxApi", "boxUpload", "boxOAuthAuthorize", "boxOAuthToken", "boxTokenExchange" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(endpoints.value(QLatin1String(key)).toString().startsWith(QStringLiteral("https://127.0.0.1:")));
    }
    EXPECT_TRUE(endpoints.value(QStringLiteral("boxOAuthAuthorize"))
                    .toString()
                    .endsWith(QStringLiteral("/api/oauth2/authorize")));
    EXPECT_EQ(endpoints.value(QStringLiteral("boxOAuthToken")).toString(),
        endpoints.value(QStringLiteral("boxApi")).toString() + QStringLiteral("/oauth2/token"));
}

} // namespace
} // namespace tarnwick::test
