#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class QOAuthHttpServerReplyHandler;

namespace tarnwick {

// The local end of an installed application's sign-in: a small HTTP listener on 127.0.0.1 to which the browser is
// sent back with the authorization answer in the query. Lives on the thread that created it.
class LoopbackRedirectReceiver : public QObject {
    Q_OBJECT
public:
    // Answers on "http://127.0.0.1:<port>/" with a page that names Google.
    explicit LoopbackRedirectReceiver(QObject* parent = nullptr);
    // Answers on "http://127.0.0.1:<port>/<callbackPath>" with a page that names `providerName`.
    LoopbackRedirectReceiver(const QString& providerName, const QString& callbackPath, QObject* parent = nullptr);
    ~LoopbackRedirectReceiver() override;

    // Listens on a free port of 127.0.0.1 from construction on; false when no port could be had.
    bool isListening() const;
    // The address the authorization server sends the browser back to; valid once listening.
    QUrl redirectUri() const;

    // After the first answer, go on listening (and announcing each answer through answerReceived()) until cancel():
    // a flow that refuses an answer (a wrong "state") can then still take a later, right one.
    void setKeepListening(bool keepListening) { m_keepListening = keepListening; }

    // The query of the first request that carries an OAuth answer ("code", "error" or "state"); other requests
    // (a browser asking for its icon) are ignored. Nothing when cancel() came first. Unless told to keep listening,
    // the listener closes either way.
    QCoro::Task<std::optional<QVariantMap>> waitForRedirect();
    // Ends a wait with nothing and closes the listener.
    void cancel();

Q_SIGNALS:
    void finished();
    // Every answer as it arrives, the first one included.
    void answerReceived(const QVariantMap& answer);

private:
    void receive(const QVariantMap& values);

    QOAuthHttpServerReplyHandler* m_handler;
    QString m_callbackPath;
    std::optional<QVariantMap> m_answer;
    bool m_done = false;
    bool m_keepListening = false;
};

} // namespace tarnwick
