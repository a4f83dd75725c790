#include "app/shell/connection_status.h"

#include "app/engine/registry/storage_connection_state.h"
#include "app/services/network/network_monitor.h"

namespace tarnwick {

ConnectionStatus::ConnectionStatus(QObject* parent)
    : QObject(parent)
{
    auto& storage = StorageConnectionState::shared();
    connect(&storage, &StorageConnectionState::isConnectedChanged, this,
        [this, &storage] { setStorageConnected(storage.isConnected()); });
    m_isStorageConnected = storage.isConnected();
    auto& network = NetworkMonitor::shared();
    connect(&network, &NetworkMonitor::isConnectedChanged, this,
        [this, &network] { setNetworkConnected(network.isConnected()); });
    m_isNetworkConnected = network.isConnected();
}

ConnectionStatus::ConnectionStatus(bool isStorageConnected, bool isNetworkConnected, QObject* parent)
    : QObject(parent)
    , m_isStorageConnected(isStorageConnected)
    , m_isNetworkConnected(isNetworkConnected)
{
}

void ConnectionStatus::setStorageConnected(bool connected)
{
    if (connected == m_isStorageConnected)
        return;
    m_isStorageConnected = connected;
    Q_EMIT changed();
}

void ConnectionStatus::setNetworkConnected(bool connected)
{
    if (connected == m_isNetworkConnected)
        return;
    m_isNetworkConnected = connected;
    Q_EMIT changed();
}

} // namespace tarnwick
