#include "app/engine/registry/storage_connection_state.h"

#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "core/platform/notification_center.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace tarnwick {

StorageConnectionState::StorageConnectionState(StorageDriverManager& drivers, QObject* parent)
    : QObject(parent)
    , m_drivers(drivers)
{
    NotificationCenter::defaultCenter().observe(
        AuthManager::storageProviderDidChange, this, [this](const QVariantMap&) {
            // Delivered on the poster's thread; the check itself runs on this object's thread.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    auto task = checkConnection();
                    Q_UNUSED(task);
                },
                Qt::QueuedConnection);
        });
}

StorageConnectionState& StorageConnectionState::shared()
{
    static StorageConnectionState* state = [] {
        auto* created = new StorageConnectionState(StorageDriverManager::shared());
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return *state;
}

QCoro::Task<void> StorageConnectionState::checkConnection()
{
    QPointer<StorageConnectionState> self(this);
    bool connected = false;
    std::shared_ptr<StorageDriver> driver;
    try {
        auto request = m_drivers.driver(VaultManager::activeProvider());
        driver = co_await std::move(request);
    } catch (...) {
        driver = nullptr;
    }
    if (driver)
        connected = co_await driver->isSignedIn();
    if (!self)
        co_return;
    if (connected != self->m_isConnected) {
        self->m_isConnected = connected;
        Q_EMIT self->isConnectedChanged();
    }
    self->m_hasCheckedConnection = true;
    Q_EMIT self->hasCheckedConnectionChanged();
}

} // namespace tarnwick
