#pragma once

#include "core/platform/application_instance.h"

#include <QObject>

class QLocalServer;
class QLocalSocket;

namespace tarnwick {

// The running application's end of ApplicationInstance: listens on the per-user socket and announces each
// request a second launch hands over. A socket file left by a process that died is removed before listening;
// connections from another user are refused.
class SingleInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit SingleInstanceServer(QObject* parent = nullptr);
    ~SingleInstanceServer() override;

    enum class ListenResult { listening, anotherInstanceRuns, failed };
    ListenResult listen();
    QString socketPath() const { return m_path; }

Q_SIGNALS:
    void requestReceived(const tarnwick::ApplicationInstance::Request& request);

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    static bool isSameUser(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
    QString m_path;
};

} // namespace tarnwick
