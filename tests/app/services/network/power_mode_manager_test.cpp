#include "app/services/network/power_mode_manager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// UPower's OnBattery property; the bus library answers Properties.Get for it.
class FakeUPower : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ isOnBattery)
public:
    bool isOnBattery() const { return onBattery; }
    bool onBattery = false;
};

} // namespace

TEST(PowerModeManager, WithoutUPowerTheComputerIsOnMains)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus";
    PowerModeManager manager(QDBusConnection::sessionBus(), QStringLiteral("org.example.NoUPower"));
    QSignalSpy published(&manager, &PowerModeManager::currentQoSChanged);
    ASSERT_TRUE(published.wait(5000));
    EXPECT_TRUE(manager.isOnACPower());
    EXPECT_EQ(manager.currentQoS(), PowerModeManager::WorkPriority::utility);
}

TEST(PowerModeManager, FollowsUPowerOnBatteryAndItsChanges)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus";
    const QString service
        = QStringLiteral("com.quorvane.TarnwickTest.UPower.p%1").arg(QCoreApplication::applicationPid());
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-upower"));
    FakeUPower upower;
    upower.onBattery = true;
    ASSERT_TRUE(
        bus.registerObject(QStringLiteral("/org/freedesktop/UPower"), &upower, QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService(service));

    PowerModeManager manager(QDBusConnection::sessionBus(), service);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.isOnACPower(); }, 5000));
    EXPECT_EQ(manager.currentQoS(), PowerModeManager::WorkPriority::background);

    // Plugged in: UPower announces the change, and the manager asks again.
    upower.onBattery = false;
    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/UPower"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    changed << QStringLiteral("org.freedesktop.UPower") << QVariantMap { { QStringLiteral("OnBattery"), false } }
            << QStringList();
    bus.send(changed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.isOnACPower(); }, 5000));
    EXPECT_EQ(manager.currentQoS(), PowerModeManager::WorkPriority::utility);

    bus.unregisterService(service);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/UPower"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-upower"));
}

TEST(PowerModeManager, EveryStatePublishesPowerThenPriority)
{
    PowerModeManager manager(QDBusConnection(QStringLiteral("no-bus")), QStringLiteral("org.example.none"));
    QStringList published;
    QObject::connect(
        &manager, &PowerModeManager::isOnACPowerChanged, &manager, [&] { published << QStringLiteral("power"); });
    QObject::connect(
        &manager, &PowerModeManager::currentQoSChanged, &manager, [&] { published << QStringLiteral("priority"); });
    manager.applyPowerState(false);
    manager.applyPowerState(false);
    EXPECT_EQ(published,
        (QStringList { QStringLiteral("power"), QStringLiteral("priority"), QStringLiteral("power"),
            QStringLiteral("priority") }));
    EXPECT_EQ(manager.currentQoS(), PowerModeManager::WorkPriority::background);
}

#include "power_mode_manager_test.moc"
