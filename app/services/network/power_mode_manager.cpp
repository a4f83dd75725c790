#include "app/services/network/power_mode_manager.h"

#include "app/services/run_environment.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tarnwick {

namespace {
const QString upowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString upowerInterface = QStringLiteral("org.freedesktop.UPower");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

PowerModeManager& PowerModeManager::shared()
{
    static PowerModeManager* instance = [] {
        auto* manager = new PowerModeManager(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.UPower"));
        if (QCoreApplication* app = QCoreApplication::instance(); app && manager->thread() != app->thread())
            manager->moveToThread(app->thread());
        return manager;
    }();
    return *instance;
}

PowerModeManager::PowerModeManager(QDBusConnection bus, QString upowerService, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_upowerService(std::move(upowerService))
{
    if (isRunningForPreviews())
        return;
    refreshPowerState();
    startObservingPowerSource();
}

void PowerModeManager::refreshPowerState()
{
    if (!m_bus.isConnected()) {
        applyPowerState(true);
        return;
    }
    QDBusMessage call
        = QDBusMessage::createMethodCall(m_upowerService, upowerPath, propertiesInterface, QStringLiteral("Get"));
    call << upowerInterface << QStringLiteral("OnBattery");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        // No UPower, or no answer: mains.
        const bool onBattery = !reply.isError() && reply.value().variant().toBool();
        applyPowerState(!onBattery);
    });
}

void PowerModeManager::applyPowerState(bool onACPower)
{
    m_isOnACPower = onACPower;
    Q_EMIT isOnACPowerChanged();
    m_currentQoS = onACPower ? WorkPriority::utility : WorkPriority::background;
    Q_EMIT currentQoSChanged();
}

void PowerModeManager::startObservingPowerSource()
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(m_upowerService, upowerPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

void PowerModeManager::onPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface != upowerInterface)
        return;
    if (changed.contains(QStringLiteral("OnBattery")) || invalidated.contains(QStringLiteral("OnBattery")))
        refreshPowerState();
}

} // namespace tarnwick
