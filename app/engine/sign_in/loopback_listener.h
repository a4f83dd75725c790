#pragma once

#include "app/engine/sign_in/loopback_page.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

namespace tarnwick {

class LoopbackConnection;
struct LoopbackHttpRequest;

// The sockets of a sign-in's loopback listener: a server on a free port of 127.0.0.1 that reads one request on each
// connection it accepts and hands it on. It holds a few connections at once, so that no local process can make it
// hold more, and never closes a connection whose request has already arrived to make room for another. Requests can
// be handed on while it accepts, so it is only ever deleted later (deleteLater()), never by a slot it calls.
class LoopbackListener : public QObject {
    Q_OBJECT
public:
    // Connections held open at once; a browser opens a few.
    static constexpr qsizetype maximumConnections = 8;

    // Listens from construction on; `unansweredPage` answers a request nobody answers, also once this is gone.
    explicit LoopbackListener(LoopbackPage unansweredPage);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // Takes no more connections; those open still get their page.
    void close() { m_server.close(); }

Q_SIGNALS:
    // A complete request; a slot that takes it answers `connection` before it returns.
    void requestReceived(tarnwick::LoopbackConnection* connection, const tarnwick::LoopbackHttpRequest& request);

private:
    void acceptConnections();
    bool makeRoomForConnection();
    void forgetClosedConnections();

    QTcpServer m_server;
    LoopbackPage m_unansweredPage;
    // The connections accepted that may still be open, oldest first.
    QList<QPointer<LoopbackConnection>> m_connections;
};

} // namespace tarnwick
