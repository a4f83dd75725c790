#include "tests/app/services/network/scripted_http_server.h"

#include <QTcpSocket>

#include <memory>

namespace tarnwick::test {

namespace {

// The body length a request head declares; chunked request bodies are not scripted.
qint64 declaredLength(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            return line.mid(15).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

ScriptedHttpServer::ScriptedHttpServer(QList<Answer> answers)
    : m_answers(std::move(answers))
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++connections;
            serve(socket);
        }
    });
}

QUrl ScriptedHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void ScriptedHttpServer::serve(QTcpSocket* socket)
{
    auto buffer = std::make_shared<QByteArray>();
    // Whether the head of the request being read was already answered after its head.
    auto headSeen = std::make_shared<bool>(false);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, headSeen] {
        *buffer += socket->readAll();
        for (;;) {
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const Answer answer = m_answers.value(requests.size(), m_answers.last());
            const bool refusesBody = !answer.afterHead.isEmpty() && !answer.afterHead.startsWith("HTTP/1.1 1");
            if (!*headSeen && !answer.afterHead.isEmpty()) {
                *headSeen = true;
                socket->write(answer.afterHead);
                if (refusesBody) {
                    requests.append(buffer->left(end + 4));
                    buffer->clear();
                    socket->disconnectFromHost();
                    return;
                }
            }
            const qint64 length = declaredLength(buffer->left(end));
            if (buffer->size() < end + 4 + length)
                return;
            requests.append(buffer->left(end + 4 + length));
            buffer->remove(0, end + 4 + length);
            *headSeen = false;
            if (answer.silent)
                return;
            socket->write(answer.bytes);
            if (answer.closeAfter)
                socket->disconnectFromHost();
        }
    });
}

} // namespace tarnwick::test
