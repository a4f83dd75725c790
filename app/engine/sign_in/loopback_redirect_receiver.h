#pragma once

#include "app/engine/sign_in/loopback_listener.h"

#include <QCoroTask>
#include <QObject>
#include <QPromise>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace tarnwick {

class LoopbackConnection;
struct LoopbackHttpRequest;

// The local end of an installed application's sign-in: a small HTTP listener on 127.0.0.1 to which the browser is
// sent back with the authorization answer in the query. Only an answer that carries the sign-in's "state" is taken;
// any other local process can reach the port, so an answer with another state or none gets a short error page and
// changes nothing. Every request gets a complete page: the confirmation when the answer completes the sign-in, a
// short "did not complete" page (never repeating the answer) when it does not. A page once chosen reaches the browser
// even when the receiver is destroyed right after announcing the answer. Lives on the thread that created it.
class LoopbackRedirectReceiver : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Named on the page the browser shows.
        QString providerName;
        // The path of the redirect address; empty for "http://127.0.0.1:<port>/".
        QString callbackPath;
        // The "state" of the authorization request: only an answer that carries it is taken.
        QString state;
    };

    static constexpr qsizetype maximumConnections = LoopbackListener::maximumConnections;
    // Stray answers logged one by one in a sign-in; the rest are counted and logged in one line when it ends, so
    // that a local process sending them in a loop cannot grow the log.
    static constexpr int strayAnswersLoggedEach = 3;
    // How long the address of a sign-in given up still answers, so that a browser coming back late is told so.
    static constexpr std::chrono::minutes givenUpPagePeriod { 10 };

    explicit LoopbackRedirectReceiver(Options options, QObject* parent = nullptr);
    // Ends a wait still pending with nothing, as cancel() does.
    ~LoopbackRedirectReceiver() override;

    // Listens on a free port of 127.0.0.1 from construction on; false when no port could be had, or once no answer is
    // taken any more.
    bool isListening() const;
    // The address the authorization server sends the browser back to; valid once listening.
    QUrl redirectUri() const;

    // After the first answer, go on listening (and announcing each answer through answerReceived()) until cancel():
    // a flow that cannot use an answer (one without a code) can then still take a later one.
    void setKeepListening(bool keepListening) { m_keepListening = keepListening; }

    // The query of the first request that carries the sign-in's answer ("code" or "error", with its "state"); other
    // requests (a browser asking for its icon, an answer with another state) get a page and are otherwise ignored.
    // Nothing when cancel() or the receiver's destruction came first. Unless told to keep listening, the listener
    // closes once the answer came.
    QCoro::Task<std::optional<QVariantMap>> waitForRedirect();
    // Ends a wait with nothing. A sign-in given up this way leaves its address answering every request with a page
    // saying so, for givenUpPagePeriod; connections still open get a page too.
    void cancel();

Q_SIGNALS:
    // Every answer taken as it arrives, the first one included, once its page is on its way.
    void answerReceived(const QVariantMap& answer);

private:
    void respond(LoopbackConnection* connection, const LoopbackHttpRequest& request);
    bool isOwnAnswer(const QVariantMap& answer) const;
    void refuseStrayAnswer(LoopbackConnection* connection);
    void logStrayAnswersNotLogged();
    LoopbackPage pageFor(const QVariantMap& answer) const;
    void take(const QVariantMap& answer);
    void endWait(const std::optional<QVariantMap>& answer);
    void leaveGivenUpPage();
    void close();

    Options m_options;
    // Deleted later, or left to answer for a sign-in given up: it may be handing on a request when this goes.
    LoopbackListener* m_listener;
    quint16 m_port;
    // What waitForRedirect() answers: a wait holds the future, so that it ends even when the receiver goes first.
    QPromise<std::optional<QVariantMap>> m_waitEnded;
    // The wait has ended: an answer came, or cancel().
    bool m_done = false;
    // No answer is taken any more.
    bool m_closed = false;
    bool m_keepListening = false;
    // Stray answers refused since the last line that told of them.
    qint64 m_strayAnswers = 0;
};

} // namespace tarnwick
