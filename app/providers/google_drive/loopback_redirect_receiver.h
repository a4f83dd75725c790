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
    explicit LoopbackRedirectReceiver(QObject* parent = nullptr);
    ~LoopbackRedirectReceiver() override;

    // Listens on a free port of 127.0.0.1 from construction on; false when no port could be had.
    bool isListening() const;
    // "http://127.0.0.1:<port>/"; valid once listening.
    QUrl redirectUri() const;

    // The query of the first request that carries an OAuth answer ("code", "error" or "state"); other requests
    // (a browser asking for its icon) are ignored. Nothing when cancel() came first. The listener closes either way.
    QCoro::Task<std::optional<QVariantMap>> waitForRedirect();
    // Ends a wait with nothing.
    void cancel();

Q_SIGNALS:
    void finished();

private:
    void receive(const QVariantMap& values);

    QOAuthHttpServerReplyHandler* m_handler;
    std::optional<QVariantMap> m_answer;
    bool m_done = false;
};

} // namespace tarnwick
