// The control API as a test author meets it: every mistake in a request is refused by name and changes nothing.

#include "tests/support/fake_cloud_process.h"

#include <QJsonArray>
#include <QTcpSocket>

#include <httplib.h>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

class ControlApi : public ::testing::Test {
protected:
    FakeCloudProcess cloud;
    QJsonObject account = cloud.createAccount(QStringLiteral("ada@example.com"));
};

TEST_F(ControlApi, RefusesBadBodiesNamingTheField)
{
    // One refused request: method, control path, raw body bytes, and the exact text expected in
    // error.message.
    struct Case {
        QByteArray method;
        QString path;
        QByteArray body;
        QString message;
    };
    const QString items = QStringLiteral("/drive/accounts/ada@example.com/items");
    // Covers JSON syntax, the body's type, missing, mistyped and unknown fields, fields that
    // belong to another fault kind, the reset's either-or rule, and nested item paths such as
    // items[1].children[0].nmae.
    const QList<Case> cases {
        { "POST", QStringLiteral("/faults"), "{\"kind\": \"status\",", QStringLiteral("malformed JSON") },
        { "POST", QStringLiteral("/faults"), "[1, 2]", QStringLiteral("the body must be a JSON object") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "status", "path": "/drive/*"})",
            QStringLiteral("missing required field \"status\"") },
        { "POST", QStringLiteral("/faults"), R"({"status": 503})", QStringLiteral("missing required field \"kind\"") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "stall", "stallMs": "400"})",
            QStringLiteral("\"stallMs\" must be an integer") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "status", "status": 503, "colour": "red"})",
            QStringLiteral("unknown field \"colour\"") },
        // A field of another kind is a mistake too: a reset fault answers no status.
        { "POST", QStringLiteral("/faults"), R"({"kind": "reset", "afterBytes": 10, "status": 503})",
            QStringLiteral("unknown field \"status\"") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "reset"})",
            QStringLiteral("a reset takes exactly one of \"afterBytes\" and \"afterResponseBytes\"") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "reset", "afterBytes": 0, "afterResponseBytes": 10})",
            QStringLiteral("a reset takes exactly one of \"afterBytes\" and \"afterResponseBytes\"") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "trickle", "bytes": 100})",
            QStringLiteral("missing required field \"intervalMs\"") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "trickle", "bytes": 0, "intervalMs": 10})",
            QStringLiteral("\"bytes\" must be positive") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "slowRead", "bytes": 65536})",
            QStringLiteral("missing required field \"intervalMs\"") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "status", "status": 503, "query": {"fields": 1}})",
            QStringLiteral("\"query\" must be an object of strings") },
        { "POST", QStringLiteral("/connections/close"), R"({"host": "googleapis"})",
            QStringLiteral("unknown field \"host\"") },
        { "POST", QStringLiteral("/faults"), R"({"kind": "status", "status": 503, "count": 1.5})",
            QStringLiteral("\"count\" must be an integer") },
        { "POST", QStringLiteral("/accounts"), R"({"name": "Ada"})",
            QStringLiteral("missing required field \"email\"") },
        { "POST", QStringLiteral("/accounts"), R"({"email": "bob@example.com", "quotaBytes": "1 GB"})",
            QStringLiteral("\"quotaBytes\" must be an integer") },
        { "POST", QStringLiteral("/tokens"), R"({"account": "ada@example.com", "scopes": "drive"})",
            QStringLiteral("\"scopes\" must be an array of strings") },
        { "POST", QStringLiteral("/tokens/expire"), R"({"acount": "ada@example.com"})",
            QStringLiteral("unknown field \"acount\"") },
        { "POST", QStringLiteral("/sessions/expire"), R"({"status": "410"})",
            QStringLiteral("\"status\" must be an integer") },
        { "PUT", QStringLiteral("/oauth/google"), R"({"deny": "yes"})",
            QStringLiteral("\"deny\" must be true or false") },
        { "POST", items, R"({"parent": "root"})", QStringLiteral("missing required field \"items\"") },
        { "POST", items, R"({"items": [{"name": "a.txt", "size": -3}]})",
            QStringLiteral("\"items[0].size\" must not be negative") },
        { "POST", items,
            R"({"items": [{"name": "ok.txt"}, {"name": "d", "folder": true, "children": [{"nmae": "x"}]}]})",
            QStringLiteral("unknown field \"items[1].children[0].nmae\"") },
        { "POST", items, R"({"items": [{"name": "a.txt", "content": "x", "size": 3}]})",
            QStringLiteral("\"items[0]\" takes only one of content, contentBase64 and size") },
        { "POST", items, R"({"items": [{"name": "a.txt", "revisions": [{"modifiedTime": "yesterday"}]}]})",
            QStringLiteral("\"items[0].revisions[0].modifiedTime\" must be an RFC 3339 time") },
        { "POST", QStringLiteral("/reset"), R"({"everything": true})", QStringLiteral("unknown field \"everything\"") },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(QString(testCase.path + u' ' + QString::fromUtf8(testCase.body)).toStdString());
        // controlRaw sends the body bytes exactly as given, so malformed JSON reaches the server
        // unchanged.
        const FakeCloudProcess::Reply reply = cloud.controlRaw(testCase.method, testCase.path, testCase.body);
        EXPECT_EQ(reply.status, 400);
        // Compared as std::string so that a mismatch prints both messages readably.
        EXPECT_EQ(reply.json()
                      .value(QStringLiteral("error"))
                      .toObject()
                      .value(QStringLiteral("message"))
                      .toString()
                      .toStdString(),
            testCase.message.toStdString());
    }

    // Nothing of it took effect.
    EXPECT_TRUE(
        cloud.control("GET", QStringLiteral("/faults")).json().value(QStringLiteral("faults")).toArray().isEmpty());
    // One account, the fixture's own; the refused /accounts posts added none.
    EXPECT_EQ(
        cloud.control("GET", QStringLiteral("/accounts")).json().value(QStringLiteral("accounts")).toArray().size(), 1);
    // The refused item posts left ada's drive tree without children.
    EXPECT_TRUE(cloud.control("GET", QStringLiteral("/drive/accounts/ada@example.com/tree"))
                    .json()
                    .value(QStringLiteral("children"))
                    .toArray()
                    .isEmpty());
}

TEST_F(ControlApi, AnswersUnknownRoutesAndFaultsWithJson404)
{
    struct Case {
        QByteArray method;
        QString path;
    };
    // An unknown path, an unknown path below a known route, a method that route does not take, and
    // a fault id too large for a 64-bit integer, which is still answered with 404 rather than 400.
    const QList<Case> cases { { "GET", QStringLiteral("/nothing") }, { "POST", QStringLiteral("/accounts/list") },
        { "PATCH", QStringLiteral("/faults") }, { "DELETE", QStringLiteral("/faults/99999999999999999999") } };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.path.toStdString());
        const FakeCloudProcess::Reply reply = cloud.control(testCase.method, testCase.path);
        EXPECT_EQ(reply.status, 404);
        // Checked by prefix so that a charset parameter after the media type does not fail the
        // test.
        EXPECT_TRUE(reply.headers.value(QStringLiteral("content-type")).startsWith(QStringLiteral("application/json")));
        // error.code is the number 404, not a string.
        EXPECT_EQ(reply.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(), 404);
    }
}

TEST_F(ControlApi, TakesAPostWithoutBodyOrLength)
{
    // What `curl -X POST …/reset` sends: no Content-Length at all.
    QTcpSocket socket;
    // A raw socket, so no client library can add a Content-Length header of its own.
    socket.connectToHost(cloud.controlUrl().host(), static_cast<quint16>(cloud.controlUrl().port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Connection: close makes the server close after answering, which ends the read loop below.
    socket.write("POST /_control/reset HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // Reads until five seconds pass with no data or the socket closes; the readAll after the loop
    // collects anything still buffered.
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_TRUE(
        cloud.control("GET", QStringLiteral("/accounts")).json().value(QStringLiteral("accounts")).toArray().isEmpty());
}

TEST_F(ControlApi, CountsTheConnectionsEachHostAcceptedAndClosesThemOnRequest)
{
    // A Drive-scoped token, so the googleapis host answers /drive/v3/files with 200.
    const QString token = cloud.issueToken(QStringLiteral("ada@example.com"), { FakeCloudProcess::driveScope });
    const QUrl base = cloud.hostUrl(QStringLiteral("googleapis"));
    httplib::Client client(base.host().toStdString(), base.port());
    client.set_keep_alive(true);
    const httplib::Headers authorization { { "Authorization", "Bearer " + token.toStdString() } };
    // Clears the counters so the count reflects only this client's connection.
    cloud.control("DELETE", QStringLiteral("/counters"));
    // Three requests on one kept-alive client share a single connection, so the count is 1, not 3.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(client.Get("/drive/v3/files", authorization)->status, 200);
    EXPECT_EQ(cloud.connectionCount(QStringLiteral("googleapis")), 1);
    // The control API's own connections are never counted.
    EXPECT_FALSE(cloud.counters().value(QStringLiteral("connections")).toObject().contains(QStringLiteral("control")));

    // The one connection closed is the client's kept connection.
    EXPECT_EQ(
        cloud.control("POST", QStringLiteral("/connections/close")).json().value(QStringLiteral("closed")).toInt(), 1);
    // The client finds its kept connection closed and opens another.
    ASSERT_EQ(client.Get("/drive/v3/files", authorization)->status, 200);
    // The reconnect is counted as a second accepted connection.
    EXPECT_EQ(cloud.connectionCount(QStringLiteral("googleapis")), 2);

    cloud.control("DELETE", QStringLiteral("/counters"));
    // Clearing resets the count to 0 even while the client's connection may still be open.
    EXPECT_EQ(cloud.connectionCount(QStringLiteral("googleapis")), 0);
}

} // namespace
} // namespace tarnwick::test
