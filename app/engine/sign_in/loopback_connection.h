#pragma once

#include "app/engine/sign_in/loopback_http_request.h"
#include "app/engine/sign_in/loopback_page.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>

class QTcpSocket;

namespace tarnwick {

// One browser connection to a loopback listener. It reads one request, bounded in size and time, announces it, and
// writes one complete page with "Connection: close"; then it closes and deletes itself once the page has left, or
// after a short bound. It belongs to no listener: a listener that goes away right after choosing a page does not
// take the page with it, and a request that arrives once no listener is left still gets `lastPage`. A listener may
// close it sooner, while its request has not all arrived, to make room for another.
class LoopbackConnection : public QObject {
    Q_OBJECT
public:
    // How long a browser may take to send its request, and then to take the page.
    static constexpr std::chrono::milliseconds requestTimeout { 30000 };
    static constexpr std::chrono::milliseconds pageTimeout { 5000 };

    // Takes `socket` over, with the page for a request nobody answers.
    LoopbackConnection(QTcpSocket* socket, LoopbackPage lastPage);

    // The page for the request just announced; only the first page given counts.
    void answer(const LoopbackPage& page);

    // Reads at once, without waiting, what has arrived of the request and is not read yet; a complete request is
    // announced from within.
    void readArrived();
    // Open, and nothing answered on it yet: its request has not all been read.
    bool isWaitingForRequest() const { return !m_ended && !m_answered; }
    bool isOpen() const { return !m_ended; }
    // Closes the connection at once, page or not; it deletes itself.
    void end();

Q_SIGNALS:
    // A complete request; a slot that takes it calls answer() before it returns.
    void requestReceived(const tarnwick::LoopbackHttpRequest& request);

private:
    void readRequest();

    QTcpSocket* m_socket;
    LoopbackPage m_lastPage;
    QByteArray m_received;
    QTimer m_deadline;
    bool m_answered = false;
    bool m_ended = false;
};

} // namespace tarnwick
