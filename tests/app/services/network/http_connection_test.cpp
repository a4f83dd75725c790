// The upload requests' HTTP/1.1 client against a scripted loopback server: how answers are framed, how
// connections are kept and replaced, and how failures, time-outs and cancellations come back.

#include "app/services/errors/network_request_error.h"
#include "app/services/network/http_connection.h"
#include "core/storage/storage_error.h"
#include "tests/support/run_task.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::test {
namespace {

// Answers each request it reads whole with the next scripted answer; after an answer marked so, it closes the
// connection. Records every request and counts connections.
class ScriptedServer : public QObject {
public:
    struct Answer {
        QByteArray bytes;
        bool closeAfter = false;
        bool silent = false; // never answers
    };

    explicit ScriptedServer(QList<Answer> answers)
        : m_answers(std::move(answers))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    for (;;) {
                        const qsizetype end = buffer->indexOf("\r\n\r\n");
                        if (end < 0)
                            return;
                        qint64 length = 0;
                        for (const QByteArray& line : buffer->left(end).split('\n')) {
                            if (line.toLower().startsWith("content-length:"))
                                length = line.mid(15).trimmed().toLongLong();
                        }
                        if (buffer->size() < end + 4 + length)
                            return;
                        requests.append(buffer->left(end + 4 + length));
                        buffer->remove(0, end + 4 + length);
                        const Answer answer = m_answers.value(requests.size() - 1, m_answers.last());
                        if (answer.silent)
                            return;
                        socket->write(answer.bytes);
                        if (answer.closeAfter)
                            socket->disconnectFromHost();
                    }
                });
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/upload/session?upload_id=x")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    QList<QByteArray> requests;
    int connections = 0;

private:
    QTcpServer m_server;
    QList<Answer> m_answers;
};

HttpRequest put(const QUrl& url, const QByteArray& body, int timeoutMs = 5000)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Range", "bytes 0-3/4");
    request.setRawHeader("Authorization", "Bearer t");
    request.setTransferTimeout(timeoutMs);
    return HttpRequest { "PUT", request, body };
}

HttpReply exchange(HttpRequest request, CancellationToken cancellation = {})
{
    return runTask(HttpConnection::exchange(std::move(request), std::move(cancellation)));
}

TEST(HttpConnection, ReadsEveryWayAnAnswerCanBeFramed)
{
    struct Case {
        const char* name;
        QByteArray answer;
        int status;
        QByteArray body;
    };
    const std::vector<Case> cases {
        { "content length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"id\":\"ab\"}", 200, "{\"id\":\"ab\"}" },
        { "308 with range and no body",
            "HTTP/1.1 308 Resume Incomplete\r\nRange: bytes=0-3\r\nContent-Length: 0\r\n\r\n", 308, "" },
        { "chunked",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3;x=y\r\nefg\r\n0\r\nT: 1\r\n\r\n", 200,
            "abcdefg" },
        { "interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
            201, "ok" },
        { "no length: until the connection closes", "HTTP/1.1 503 Unavailable\r\nConnection: close\r\n\r\nlater", 503,
            "later" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool closes = c.answer.contains("Connection: close");
        ScriptedServer server({ { c.answer, closes } });
        const HttpReply reply = exchange(put(server.url(), "data"));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST(HttpConnection, SendsTheRequestWholeOnOneKeptConnection)
{
    const QByteArray ok = "HTTP/1.1 308 Resume Incomplete\r\nRange: bytes=0-3\r\nContent-Length: 0\r\n\r\n";
    ScriptedServer server({ { ok }, { ok } });
    const QByteArray body(300000, 'z');
    EXPECT_EQ(exchange(put(server.url(), body)).status, 308);
    EXPECT_EQ(exchange(put(server.url(), "four")).status, 308);
    EXPECT_EQ(server.connections, 1);
    ASSERT_EQ(server.requests.size(), 2);
    const QByteArray first = server.requests.first();
    EXPECT_TRUE(first.startsWith("PUT /upload/session?upload_id=x HTTP/1.1\r\n"));
    const QByteArray host = "\r\nHost: 127.0.0.1:" + QByteArray::number(server.url().port()) + "\r\n";
    EXPECT_TRUE(first.contains(host));
    EXPECT_TRUE(first.contains("\r\nContent-Length: 300000\r\n"));
    EXPECT_TRUE(first.contains("\r\nContent-Range: bytes 0-3/4\r\n"));
    EXPECT_TRUE(first.endsWith(body));
}

TEST(HttpConnection, AConnectionTheServerClosedIsReplaced)
{
    const QByteArray ok = "HTTP/1.1 308 Resume Incomplete\r\nContent-Length: 0\r\n\r\n";
    ScriptedServer server({ { ok, true }, { ok } });
    EXPECT_EQ(exchange(put(server.url(), "data")).status, 308);
    EXPECT_EQ(exchange(put(server.url(), "data")).status, 308);
    EXPECT_EQ(server.connections, 2);
}

TEST(HttpConnection, FailuresWithoutAnAnswerAreTransportErrors)
{
    {
        ScriptedServer server({ { "SPDY/9 hello\r\n\r\n" } });
        EXPECT_THROW(exchange(put(server.url(), "data")), NetworkRequestError);
    }
    {
        ScriptedServer server({ { QByteArray(), false, true } });
        try {
            exchange(put(server.url(), "data", 200));
            ADD_FAILURE() << "a silent server answered";
        } catch (const NetworkRequestError& error) {
            EXPECT_EQ(error.code(), NetworkRequestError::timedOut);
        }
    }
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const quint16 port = closed.serverPort();
        closed.close();
        EXPECT_THROW(
            exchange(put(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)), "data")), NetworkRequestError);
    }
    {
        ScriptedServer server({ { QByteArray(), false, true } });
        CancellationToken cancellation;
        QTimer::singleShot(100, [cancellation] { cancellation.cancel(); });
        EXPECT_THROW(exchange(put(server.url(), "data"), cancellation), StorageError);
    }
}

} // namespace
} // namespace tarnwick::test
