#include "app/services/network/network_monitor.h"

#include "app/services/run_environment.h"

#include <QCoreApplication>

namespace tarnwick {

NetworkMonitor& NetworkMonitor::shared()
{
    static NetworkMonitor* instance = [] {
        auto* monitor = new NetworkMonitor();
        if (QCoreApplication* app = QCoreApplication::instance(); app && monitor->thread() != app->thread())
            monitor->moveToThread(app->thread());
        if (!isRunningForPreviews())
            QMetaObject::invokeMethod(monitor, &NetworkMonitor::start, Qt::AutoConnection);
        return monitor;
    }();
    return *instance;
}

NetworkMonitor::NetworkMonitor(QObject* parent)
    : QObject(parent)
{
}

bool NetworkMonitor::isUsable(QNetworkInformation::Reachability reachability)
{
    return reachability != QNetworkInformation::Reachability::Disconnected
        && reachability != QNetworkInformation::Reachability::Local;
}

void NetworkMonitor::start()
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return;
    QNetworkInformation* information = QNetworkInformation::instance();
    connect(information, &QNetworkInformation::reachabilityChanged, this,
        [this](QNetworkInformation::Reachability reachability) { applyReachability(reachability); });
    applyReachability(information->reachability());
}

void NetworkMonitor::applyReachability(QNetworkInformation::Reachability reachability)
{
    m_isConnected = isUsable(reachability);
    Q_EMIT isConnectedChanged();
}

} // namespace tarnwick
