#include "app/engine/sign_in/loopback_listener.h"

#include "app/engine/sign_in/loopback_connection.h"
#include "app/engine/sign_in/loopback_http_request.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>

namespace tarnwick {

LoopbackListener::LoopbackListener(LoopbackPage unansweredPage)
    : m_unansweredPage(std::move(unansweredPage))
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackListener::acceptConnections);
    // Only this computer may answer: the loopback interface, on a free port, from here on.
    m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

void LoopbackListener::acceptConnections()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (!makeRoomForConnection()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new LoopbackConnection(socket, m_unansweredPage);
        m_connections.append(connection);
        connect(connection, &LoopbackConnection::requestReceived, this,
            [this, connection](const LoopbackHttpRequest& request) { Q_EMIT requestReceived(connection, request); });
    }
}

bool LoopbackListener::makeRoomForConnection()
{
    forgetClosedConnections();
    if (m_connections.size() < maximumConnections)
        return true;
    // Connections arrive in batches, all accepted before any is read, and a browser sends its request as soon as it
    // has connected: what has already arrived is read first, so that the browser's connection is answered, not
    // taken for one without a request.
    const QList<QPointer<LoopbackConnection>> held = m_connections;
    for (const QPointer<LoopbackConnection>& connection : held) {
        if (connection)
            connection->readArrived();
    }
    forgetClosedConnections();
    if (m_connections.size() < maximumConnections)
        return true;
    // A connection still without its whole request while newer ones arrive is the least likely to carry the answer,
    // so the oldest of them makes room: connections held open without a request can fill the bound but never keep
    // the browser's redirect out. Only when every connection held has its request is a new one closed at once; those
    // close as soon as their page has left.
    const auto waiting = std::find_if(m_connections.begin(), m_connections.end(),
        [](const QPointer<LoopbackConnection>& connection) { return connection->isWaitingForRequest(); });
    if (waiting == m_connections.end())
        return false;
    (*waiting)->end();
    m_connections.erase(waiting);
    return true;
}

void LoopbackListener::forgetClosedConnections()
{
    m_connections.removeIf(
        [](const QPointer<LoopbackConnection>& connection) { return !connection || !connection->isOpen(); });
}

} // namespace tarnwick
