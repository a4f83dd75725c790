#include "core/platform/cross_process_notifier.h"
#include "core/platform/notification_center.h"

#include "tests/support/child_process.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

const QString testName = QStringLiteral("com.quorvane.Tarnwick.test.ping");

} // namespace

TEST(NotificationCenter, DeliversOnlyTheObservedNameSynchronously)
{
    QObject context;
    QVariantMap received;
    int calls = 0;
    NotificationCenter::defaultCenter().observe(QStringLiteral("a"), &context, [&](const QVariantMap& info) {
        ++calls;
        received = info;
    });
    NotificationCenter::defaultCenter().post(QStringLiteral("b"));
    NotificationCenter::defaultCenter().post(QStringLiteral("a"), { { QStringLiteral("k"), 1 } });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received.value(QStringLiteral("k")).toInt(), 1);
}

TEST(NotificationCenter, ObserverEndsWithItsContext)
{
    int calls = 0;
    {
        QObject context;
        NotificationCenter::defaultCenter().observe(QStringLiteral("gone"), &context, [&](const QVariantMap&) { ++calls; });
    }
    NotificationCenter::defaultCenter().post(QStringLiteral("gone"));
    EXPECT_EQ(calls, 0);
}

TEST(CrossProcessNotifier, PosterReceivesItsOwnPost)
{
    QObject context;
    int calls = 0;
    CrossProcessNotifier::shared().observe(testName, &context, [&] { ++calls; });
    CrossProcessNotifier::shared().post(testName);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 5000));
}

TARNWICK_CHILD_PROCESS(postPing)
{
    CrossProcessNotifier::shared().post(args.value(0));
    // Give the bus a moment to take the message before the process goes.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    return CrossProcessNotifier::shared().isUsingBus() ? 0 : 3;
}

TEST(CrossProcessNotifier, AnotherProcessPostReachesThisOne)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus";
    QObject context;
    int calls = 0;
    CrossProcessNotifier::shared().observe(testName + QStringLiteral(".other"), &context, [&] { ++calls; });
    ASSERT_EQ(tarnwick::test::runChild(QStringLiteral("postPing"), { testName + QStringLiteral(".other") }), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 5000));
}

TARNWICK_CHILD_PROCESS(notifyWithoutBus)
{
    QObject context;
    int calls = 0;
    CrossProcessNotifier::shared().observe(QStringLiteral("solo"), &context, [&] { ++calls; });
    CrossProcessNotifier::shared().post(QStringLiteral("solo"));
    const bool delivered = QTest::qWaitFor([&] { return calls == 1; }, 5000);
    return !CrossProcessNotifier::shared().isUsingBus() && delivered ? 0 : 1;
}

TEST(CrossProcessNotifier, WithoutABusDeliversInProcess)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-bus");
    const int result = tarnwick::test::runChild(QStringLiteral("notifyWithoutBus"));
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    EXPECT_EQ(result, 0);
}
