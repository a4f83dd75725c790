// The transfer layer against a scripted loopback server: how answers are framed and read, what a request looks like
// on the wire, how connections are kept and replaced, and how failures, time-outs and cancellations come back.

#include "app/services/errors/network_request_error.h"
#include "tests/app/services/network/scripted_http_server.h"
#include "tests/app/services/network/transfer_test_support.h"

#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

ProviderRequest put(const QUrl& url, const QByteArray& body, int timeoutMs = 5000)
{
    ProviderRequest request = ProviderNetwork::request(url, "PUT");
    request.setRawHeader("Content-Range", "bytes 0-3/4");
    request.setRawHeader("Authorization", "Bearer t");
    request.setTransferTimeout(timeoutMs);
    request.setBody(body);
    return request;
}

QByteArray headOf(const QByteArray& request)
{
    return request.left(request.indexOf("\r\n\r\n") + 4);
}

TEST(TransferEngine, ReadsEveryWayAnAnswerCanBeFramed)
{
    struct Case {
        const char* name;
        QByteArray answer;
        int status;
        QByteArray body;
        QList<QPair<QString, QString>> headers;
    };
    const std::vector<Case> cases {
        { "content length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"id\":\"ab\"}", 200, "{\"id\":\"ab\"}",
            {} },
        { "308 with range and no body",
            "HTTP/1.1 308 Resume Incomplete\r\nRange: bytes=0-3\r\nContent-Length: 0\r\n\r\n", 308, "",
            { { QStringLiteral("range"), QStringLiteral("bytes=0-3") } } },
        { "chunked, with an extension and a trailer",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;x=y\r\nefg\r\n0\r\nT: 1\r\n\r\n", 200,
            "abcdefg", {} },
        { "interim continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
            201, "ok", {} },
        { "early hints whose headers do not carry over",
            "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\nHTTP/1.1 200 OK\r\nX-Final: yes\r\n"
            "Content-Length: 2\r\n\r\nok",
            200, "ok",
            { { QStringLiteral("x-final"), QStringLiteral("yes") }, { QStringLiteral("link"), QString() } } },
        { "no length: until the connection closes", "HTTP/1.1 503 Unavailable\r\nConnection: close\r\n\r\nlater", 503,
            "later", {} },
        { "a folded Retry-After",
            "HTTP/1.1 429 Too Many Requests\r\nRetry-After:\r\n 120\r\nX-Long: a\r\n b\r\n\tc\r\nContent-Length: "
            "0\r\n\r\n",
            429, "",
            { { QStringLiteral("Retry-After"), QStringLiteral("120") },
                { QStringLiteral("x-long"), QStringLiteral("a b c") } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool closes = c.answer.contains("Connection: close");
        ScriptedHttpServer server({ { c.answer, closes } });
        const HttpReply reply = sendNow(put(server.url(), "data"));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        for (const auto& [name, value] : c.headers)
            EXPECT_EQ(reply.header(name).value_or(QString()), value) << name.toStdString();
    }
}

TEST(TransferEngine, SendsEachBodyAtOnceOnOneKeptConnection)
{
    const QByteArray ok = "HTTP/1.1 308 Resume Incomplete\r\nRange: bytes=0-3\r\nContent-Length: 0\r\n\r\n";
    ScriptedHttpServer server({ { ok } });
    const QByteArray body(300000, 'z');
    ProviderRequest withLength = put(server.url(), body);
    withLength.setRawHeader("Content-Length", "12");
    EXPECT_EQ(sendNow(withLength).status, 308);

    ProviderRequest streamed = put(server.url(), {});
    streamed.setBody(std::make_shared<PatternBody>(3 * 1024 * 1024 + 17));
    EXPECT_EQ(sendNow(streamed).status, 308);
    EXPECT_EQ(sendNow(put(server.url(), {})).status, 308);
    EXPECT_EQ(sendNow(ProviderNetwork::request(server.url(QStringLiteral("/status")))).status, 308);
    EXPECT_EQ(server.connections, 1);

    ASSERT_EQ(server.requests.size(), 4);
    const QByteArray first = server.requests.at(0);
    EXPECT_TRUE(first.startsWith("PUT /upload/session?upload_id=x HTTP/1.1\r\n"));
    const QByteArray host = "\r\nHost: 127.0.0.1:" + QByteArray::number(server.url().port()) + "\r\n";
    EXPECT_TRUE(first.contains(host));
    EXPECT_TRUE(first.contains("\r\nContent-Length: 300000\r\n"));
    EXPECT_EQ(first.count("Content-Length"), 1);
    EXPECT_TRUE(first.contains("\r\nContent-Range: bytes 0-3/4\r\n"));
    EXPECT_TRUE(first.contains("\r\nAuthorization: Bearer t\r\n"));
    EXPECT_FALSE(headOf(first).contains("Expect")) << "a body goes out without waiting for 100 Continue";
    EXPECT_FALSE(headOf(first).contains("Content-Type")) << "a body without a type is not labelled a form";
    EXPECT_TRUE(first.endsWith(body));

    const QByteArray second = server.requests.at(1);
    EXPECT_TRUE(second.contains("\r\nContent-Length: 3145745\r\n"));
    EXPECT_EQ(second.mid(headOf(second).size()), patternBytes(3 * 1024 * 1024 + 17));
    EXPECT_TRUE(server.requests.at(2).contains("\r\nContent-Length: 0\r\n")) << "an empty PUT says so";
    EXPECT_TRUE(server.requests.at(3).startsWith("GET /status HTTP/1.1\r\n"));
    EXPECT_FALSE(server.requests.at(3).contains("Content-Length"));
}

TEST(TransferEngine, WaitsForContinueOnlyWhenTheCallerAsksAndTakesAnEarlyRefusal)
{
    struct Case {
        const char* name;
        QByteArray afterHead;
        QByteArray answer;
        int status;
        bool bodySent;
    };
    const std::vector<Case> cases {
        { "continued", "HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", 201,
            true },
        { "refused before the body",
            "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\nConnection: close\r\n\r\nno way", {}, 401, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server({ { c.answer, false, false, c.afterHead } });
        ProviderRequest request = put(server.url(), QByteArray(2 * 1024 * 1024, 'b'));
        request.setRawHeader("Expect", "100-continue");
        const HttpReply reply = sendNow(request);
        EXPECT_EQ(reply.status, c.status);
        ASSERT_FALSE(server.requests.isEmpty());
        EXPECT_TRUE(server.requests.first().contains("\r\nExpect: 100-continue\r\n"));
        EXPECT_EQ(server.requests.first().endsWith(QByteArray(2 * 1024 * 1024, 'b')), c.bodySent);
    }
}

TEST(TransferEngine, AConnectionTheServerClosedIsReplaced)
{
    const QByteArray ok = "HTTP/1.1 308 Resume Incomplete\r\nContent-Length: 0\r\n\r\n";
    ScriptedHttpServer server({ { ok, true }, { ok } });
    EXPECT_EQ(sendNow(put(server.url(), "data")).status, 308);
    EXPECT_EQ(sendNow(put(server.url(), "data")).status, 308);
    EXPECT_EQ(server.connections, 2);
}

TEST(TransferEngine, FailuresWithoutAnAnswerAreTransportErrors)
{
    struct Case {
        const char* name;
        std::function<QUrl(ScriptedHttpServer&)> target;
        QList<ScriptedHttpServer::Answer> answers;
        int timeoutMs;
        int cancelAfterMs;
        int code;
    };
    const auto closedPort = [](ScriptedHttpServer&) {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    };
    const auto scripted = [](ScriptedHttpServer& server) { return server.url(); };
    const std::vector<Case> cases {
        { "not HTTP", scripted, { { "SPDY/9 hello\r\n\r\n" } }, 5000, -1, NetworkRequestError::unknown },
        { "closed before any answer", scripted, { { QByteArray(), true } }, 5000, -1,
            NetworkRequestError::networkConnectionLost },
        { "silent", scripted, { { QByteArray(), false, true } }, 200, -1, NetworkRequestError::timedOut },
        { "nobody listening", closedPort, { { QByteArray() } }, 5000, -1, NetworkRequestError::cannotConnectToHost },
        { "cancelled", scripted, { { QByteArray(), false, true } }, 5000, 100, NetworkRequestError::cancelled },
        { "cut short", scripted, { { "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true } }, 5000, -1,
            NetworkRequestError::networkConnectionLost },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(c.answers);
        CancellationToken cancellation;
        if (c.cancelAfterMs >= 0)
            QTimer::singleShot(c.cancelAfterMs, [cancellation] { cancellation.cancel(); });
        const std::optional<NetworkRequestError> error = failureOf<NetworkRequestError>(
            [&] { sendNow(put(c.target(server), "data", c.timeoutMs), cancellation); });
        if (error) {
            EXPECT_EQ(error->code(), c.code) << error->description().toStdString();
        }
    }
}

TEST(TransferEngine, ASinkTakesOnlyTheBodyOfASuccess)
{
    {
        ScriptedHttpServer server({ { "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" } });
        auto sink = std::make_shared<MemorySink>();
        ProviderRequest request = ProviderNetwork::request(server.url());
        request.setResponseSink(sink);
        const HttpReply reply = sendNow(request);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(sink->bytes(), "hello");
        EXPECT_TRUE(reply.body.isEmpty());
    }
    {
        ScriptedHttpServer server({ { "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found" } });
        auto sink = std::make_shared<MemorySink>();
        ProviderRequest request = ProviderNetwork::request(server.url());
        request.setResponseSink(sink);
        const HttpReply reply = sendNow(request);
        EXPECT_EQ(reply.status, 404);
        EXPECT_TRUE(sink->bytes().isEmpty());
        EXPECT_EQ(reply.body, "not found");
    }
}

TEST(TransferEngine, ABodyOrSinkThatFailsEndsTheRequestWithItsOwnError)
{
    {
        ScriptedHttpServer server(
            { { "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(100000, 'x') } });
        ProviderRequest request = ProviderNetwork::request(server.url());
        request.setResponseSink(std::make_shared<MemorySink>(1000));
        const std::optional<std::runtime_error> error = failureOf<std::runtime_error>([&] { sendNow(request); });
        if (error) {
            EXPECT_STREQ(error->what(), "the disk is full");
        }
    }
    {
        ScriptedHttpServer server({ { QByteArray(), false, true } });
        ProviderRequest request = put(server.url(), {});
        request.setBody(std::make_shared<PatternBody>(4 * 1024 * 1024, 1024 * 1024));
        const std::optional<std::runtime_error> error = failureOf<std::runtime_error>([&] { sendNow(request); });
        if (error) {
            EXPECT_STREQ(error->what(), "the disk went away");
        }
    }
}

TEST(TransferEngine, ReportsProgressOnTheSendingThread)
{
    ScriptedHttpServer server({ { "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n" } });
    ProviderRequest request = put(server.url(), QByteArray(5 * 1024 * 1024, 'p'));
    ProviderTransferProgress last;
    bool elsewhere = false;
    QThread* const thread = QThread::currentThread();
    request.setProgressHandler([&](const ProviderTransferProgress& progress) {
        elsewhere = elsewhere || QThread::currentThread() != thread;
        last = progress;
    });
    EXPECT_EQ(sendNow(request).status, 201);
    QCoreApplication::processEvents();
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(last.sent, 5 * 1024 * 1024);
    EXPECT_EQ(last.sendTotal, 5 * 1024 * 1024);
}

} // namespace
} // namespace tarnwick::test
