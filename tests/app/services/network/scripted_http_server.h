#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

namespace tarnwick::test {

// A loopback HTTP server that answers each request with the next scripted answer, written byte for byte as given,
// so a test can send what no real server library would (folded headers, interim answers, odd framing). It runs on
// the test's thread, served while the test awaits. Records every request (head and body) and counts connections.
class ScriptedHttpServer : public QObject {
public:
    struct Answer {
        QByteArray bytes;
        // Closes the connection once the answer is written.
        bool closeAfter = false;
        // Never answers.
        bool silent = false;
        // Written as soon as the request's head arrived, before its body is read (an interim "100 Continue", or a
        // final answer that refuses the body); when it is a final answer (not 1xx), `bytes` is not sent.
        QByteArray afterHead = {};
    };

    explicit ScriptedHttpServer(QList<Answer> answers);

    QUrl url(const QString& path = QStringLiteral("/upload/session?upload_id=x")) const;

    QList<QByteArray> requests;
    int connections = 0;

private:
    void serve(class QTcpSocket* socket);

    QTcpServer m_server;
    QList<Answer> m_answers;
};

} // namespace tarnwick::test
