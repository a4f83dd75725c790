#pragma once

#include <QNetworkInformation>
#include <QObject>

namespace tarnwick {

// Whether this computer has a usable network path, for the screens. Starts true; without a reachability backend
// it stays true (the app then learns of an outage from its requests instead).
class NetworkMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    static NetworkMonitor& shared();

    bool isConnected() const { return m_isConnected; }

    // Applies one reachability update; every update is announced, also an unchanged one.
    void applyReachability(QNetworkInformation::Reachability reachability);

    // A path counts as usable unless the system says it is down or only local.
    static bool isUsable(QNetworkInformation::Reachability reachability);

    // Builds an unstarted monitor (tests); start() follows the system's reachability.
    explicit NetworkMonitor(QObject* parent = nullptr);
    void start();

Q_SIGNALS:
    void isConnectedChanged();

private:
    bool m_isConnected = true;
};

} // namespace tarnwick
