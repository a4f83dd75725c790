#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// What the screens need to know before they show their content: whether the active cloud account is signed in and
// whether the network is up. Made in QML it follows the process-wide connection state and network monitor; made
// with fixed values (tests, previews) it follows nothing until a value is set. Main thread.
class ConnectionStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isStorageConnected READ isStorageConnected WRITE setStorageConnected NOTIFY changed)
    Q_PROPERTY(bool isNetworkConnected READ isNetworkConnected WRITE setNetworkConnected NOTIFY changed)
public:
    explicit ConnectionStatus(QObject* parent = nullptr);
    ConnectionStatus(bool isStorageConnected, bool isNetworkConnected, QObject* parent = nullptr);

    bool isStorageConnected() const { return m_isStorageConnected; }
    void setStorageConnected(bool connected);
    bool isNetworkConnected() const { return m_isNetworkConnected; }
    void setNetworkConnected(bool connected);

Q_SIGNALS:
    void changed();

private:
    bool m_isStorageConnected = false;
    bool m_isNetworkConnected = true;
};

} // namespace tarnwick
