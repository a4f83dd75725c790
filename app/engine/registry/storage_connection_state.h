#pragma once

#include <QCoroTask>
#include <QObject>

namespace tarnwick {

class StorageDriverManager;

// Whether the active provider's driver reports a signed-in account, for the main window and the screens, and
// whether that has been checked at all since launch. Re-checks whenever the active provider changes. Lives on the
// main thread; its properties are written there only.
class StorageConnectionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(bool hasCheckedConnection READ hasCheckedConnection NOTIFY hasCheckedConnectionChanged)

public:
    // Observes "storageProviderDidChange" for its whole life.
    explicit StorageConnectionState(StorageDriverManager& drivers, QObject* parent = nullptr);

    // Over StorageDriverManager::shared(); created on first use, never released.
    static StorageConnectionState& shared();

    bool isConnected() const { return m_isConnected; }
    bool hasCheckedConnection() const { return m_hasCheckedConnection; }

    // Asks the active provider's driver whether it is signed in; a driver that cannot be had counts as not
    // connected. Publishes isConnected only when it changes, and marks the state as checked every time.
    QCoro::Task<void> checkConnection();

Q_SIGNALS:
    void isConnectedChanged();
    void hasCheckedConnectionChanged();

private:
    StorageDriverManager& m_drivers;
    bool m_isConnected = false;
    bool m_hasCheckedConnection = false;
};

} // namespace tarnwick
