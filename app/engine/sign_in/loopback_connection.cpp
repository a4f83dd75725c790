#include "app/engine/sign_in/loopback_connection.h"

#include <QPointer>
#include <QTcpSocket>

namespace tarnwick {

LoopbackConnection::LoopbackConnection(QTcpSocket* socket, LoopbackPage lastPage)
    : m_socket(socket)
    , m_lastPage(std::move(lastPage))
{
    m_socket->setParent(this);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &LoopbackConnection::end);
    m_deadline.start(requestTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &LoopbackConnection::readRequest);
    connect(m_socket, &QTcpSocket::disconnected, this, &LoopbackConnection::end);
}

void LoopbackConnection::readRequest()
{
    const QByteArray arrived = m_socket->readAll();
    // One request per connection: whatever follows it is read only so that closing sends no reset.
    if (m_answered)
        return;
    m_received += arrived;
    const LoopbackHttpRequest request = LoopbackHttpRequest::read(m_received);
    switch (request.reading) {
    case LoopbackHttpRequest::Reading::incomplete:
        return;
    case LoopbackHttpRequest::Reading::malformed:
        answer({ 400, QStringLiteral("Tarnwick could not read this request.") });
        return;
    case LoopbackHttpRequest::Reading::tooLarge:
        answer({ 431, QStringLiteral("This request is too large for Tarnwick's sign-in page.") });
        return;
    case LoopbackHttpRequest::Reading::complete:
        break;
    }
    m_received.clear();
    QPointer<LoopbackConnection> self(this);
    Q_EMIT requestReceived(request);
    if (self && !m_answered)
        answer(m_lastPage);
}

void LoopbackConnection::readArrived()
{
    // A zero wait only polls the socket; what it finds goes through readRequest() as from the event loop.
    if (isWaitingForRequest())
        m_socket->waitForReadyRead(0);
}

void LoopbackConnection::answer(const LoopbackPage& page)
{
    if (m_answered)
        return;
    m_answered = true;
    m_deadline.start(pageTimeout);
    m_socket->write(page.response());
    // Closes once everything written has been handed to the system.
    m_socket->disconnectFromHost();
}

void LoopbackConnection::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_deadline.stop();
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    deleteLater();
}

} // namespace tarnwick
