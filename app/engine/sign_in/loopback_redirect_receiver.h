#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTcpServer>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace tarnwick {

class LoopbackConnection;
struct LoopbackHttpRequest;
struct LoopbackPage;

// The local end of an installed application's sign-in: a small HTTP listener on 127.0.0.1 to which the browser is
// sent back with the authorization answer in the query. Every request gets a complete page: the confirmation when
// the answer completes the sign-in, a short "did not complete" page (never repeating the answer) when it does not.
// A page once chosen reaches the browser even when the receiver is destroyed right after announcing the answer.
// It holds a few connections at once, so that no local process can make it hold more. Lives on the thread that
// created it.
class LoopbackRedirectReceiver : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Named on the page the browser shows.
        QString providerName;
        // The path of the redirect address; empty for "http://127.0.0.1:<port>/".
        QString callbackPath;
        // The "state" of the authorization request: only an answer that carries it can complete the sign-in.
        QString state;
    };

    // Connections held open at once; a browser opens a few.
    static constexpr qsizetype maximumConnections = 8;

    explicit LoopbackRedirectReceiver(Options options, QObject* parent = nullptr);
    // Ends a wait still pending with nothing, as cancel() does.
    ~LoopbackRedirectReceiver() override;

    // Listens on a free port of 127.0.0.1 from construction on; false when no port could be had.
    bool isListening() const;
    // The address the authorization server sends the browser back to; valid once listening.
    QUrl redirectUri() const;

    // After the first answer, go on listening (and announcing each answer through answerReceived()) until cancel():
    // a flow that refuses an answer (a wrong "state") can then still take a later, right one.
    void setKeepListening(bool keepListening) { m_keepListening = keepListening; }

    // The query of the first request that carries an OAuth answer ("code", "error" or "state"); other requests
    // (a browser asking for its icon) get a page and are otherwise ignored. Nothing when cancel() or the receiver's
    // destruction came first. Unless told to keep listening, the listener closes either way.
    QCoro::Task<std::optional<QVariantMap>> waitForRedirect();
    // Ends a wait with nothing and closes the listener; connections still open get a page saying so.
    void cancel();

Q_SIGNALS:
    // Every answer as it arrives, the first one included, once its page is on its way.
    void answerReceived(const QVariantMap& answer);

private:
    void acceptConnections();
    bool makeRoomForConnection();
    void respond(LoopbackConnection* connection, const LoopbackHttpRequest& request);
    LoopbackPage pageFor(const QVariantMap& answer) const;
    void take(const QVariantMap& answer);
    void endWait(const std::optional<QVariantMap>& answer);
    void close();

    QTcpServer m_server;
    Options m_options;
    // The connections this receiver accepted that may still be open, oldest first.
    QList<QPointer<LoopbackConnection>> m_connections;
    // What waitForRedirect() answers: a wait holds the future, so that it ends even when the receiver goes first.
    QPromise<std::optional<QVariantMap>> m_waitEnded;
    // The wait has ended: an answer came, or cancel().
    bool m_done = false;
    // No answer is taken any more.
    bool m_closed = false;
    bool m_keepListening = false;
};

} // namespace tarnwick
