#include "app/services/active_provider.h"
#include "app/services/notifications/desktop_notifier.h"
#include "app/services/notifications/notification_helper.h"

#include "tests/app/services/shared_log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarnwick;

namespace {

// A desktop notification service that records what it was asked to show.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint replacesId;
        QString summary;
        QString body;
        uint id;
    };
    QList<Shown> shown;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(appName);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        const uint id = replacesId ? replacesId : static_cast<uint>(shown.size() + 1);
        shown.append({ replacesId, summary, body, id });
        return id;
    }
};

class NotificationHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus";
        service = QStringLiteral("com.quorvane.TarnwickTest.Notifications.p%1").arg(QCoreApplication::applicationPid());
        serverBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")));
        ASSERT_TRUE(serverBus->registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &server, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serverBus->registerService(service));
        notifier = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus(), service);
        NotificationHelper::setNotifierForTesting(notifier.get());
    }
    void TearDown() override
    {
        NotificationHelper::setNotifierForTesting(nullptr);
        ActiveProvider::setDisplayNameSource({});
        if (serverBus) {
            serverBus->unregisterService(service);
            serverBus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            serverBus.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
        }
    }

    QString service;
    FakeNotificationServer server;
    std::unique_ptr<QDBusConnection> serverBus;
    std::unique_ptr<DesktopNotifier> notifier;
};

} // namespace

TEST_F(NotificationHelperTest, ReauthNoticeNamesTheProviderAndReplacesItsPredecessor)
{
    ActiveProvider::setDisplayNameSource([] { return QStringLiteral("Dropbox"); });
    NotificationHelper::postReauthNotification();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.shown.size() == 1; }, 5000));
    EXPECT_EQ(server.shown[0].summary, u"Tarnwick Authentication Failed");
    EXPECT_EQ(server.shown[0].body,
        u"Your Dropbox session has expired. Please open Tarnwick and sign in again to resume backups.");
    EXPECT_EQ(server.shown[0].replacesId, 0u);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return test::sharedLogContents().count(u"[NotificationHelper] Re-auth notification scheduled") >= 1; },
        5000));

    NotificationHelper::postReauthNotification(QStringLiteral("Box"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.shown.size() == 2; }, 5000));
    EXPECT_TRUE(server.shown[1].body.startsWith(u"Your Box session"));
    EXPECT_EQ(server.shown[1].replacesId, server.shown[0].id) << "one identifier, one notice on screen";
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return test::sharedLogContents().count(u"[NotificationHelper] Re-auth notification scheduled") >= 2; },
        5000));
}

TEST_F(NotificationHelperTest, RestoreAccessNoticesStandSideBySide)
{
    NotificationHelper::postRestoreAccessNotification(QStringLiteral("2 folders were skipped."));
    NotificationHelper::postRestoreAccessNotification(QStringLiteral("1 folder was skipped."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.shown.size() == 2; }, 5000));
    EXPECT_EQ(server.shown[0].summary, u"Tarnwick");
    EXPECT_EQ(server.shown[0].body, u"2 folders were skipped.");
    EXPECT_EQ(server.shown[1].replacesId, 0u);
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return test::sharedLogContents().contains(u"[NotificationHelper] Restore-access notification sent"); },
        5000));
}

TEST(DesktopNotifier, WithoutServiceTheFallbackShowsTheNoticeElseTheFailureIsReported)
{
    DesktopNotifier notifier(QDBusConnection(QStringLiteral("no-bus")), QStringLiteral("org.example.none"));
    std::optional<QString> outcome = QStringLiteral("unset");
    notifier.notify(QStringLiteral("id"), QStringLiteral("T"), QStringLiteral("B"),
        [&](std::optional<QString> error) { outcome = error; });
    QCoreApplication::processEvents();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->startsWith(u"no notification service"));

    QString shownBody;
    notifier.setFallbackPresenter([&](const QString&, const QString& body) {
        shownBody = body;
        return true;
    });
    notifier.notify(QStringLiteral("id"), QStringLiteral("T"), QStringLiteral("B"),
        [&](std::optional<QString> error) { outcome = error; });
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome, std::nullopt);
    EXPECT_EQ(shownBody, u"B");
}

TEST(DesktopNotifier, AFallbackOrCompletionThatThrowsIsLoggedAndGoesNoFurther)
{
    DesktopNotifier notifier(QDBusConnection(QStringLiteral("no-bus")), QStringLiteral("org.example.none"));
    notifier.setFallbackPresenter(
        [](const QString&, const QString&) -> bool { throw std::runtime_error("tray icon gone"); });
    std::optional<QString> outcome;
    EXPECT_NO_THROW(notifier.notify(QStringLiteral("id"), QStringLiteral("T"), QStringLiteral("B"),
        [&](std::optional<QString> error) { outcome = error; }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(outcome) << "a presenter that failed showed nothing";
    EXPECT_TRUE(outcome->startsWith(u"no notification service"));

    EXPECT_NO_THROW(notifier.notify(QStringLiteral("id"), QStringLiteral("T"), QStringLiteral("B"),
        [](std::optional<QString>) { throw std::runtime_error("caller gone"); }));
    QCoreApplication::processEvents();
    const QString log = test::sharedLogContents();
    EXPECT_TRUE(log.contains(u"[ERROR] [DesktopNotifier] Fallback presenter failed: tray icon gone"));
    EXPECT_TRUE(log.contains(u"[ERROR] [DesktopNotifier] Notification completion failed: caller gone"));
}

#include "notification_helper_test.moc"
