// The desktop's light or dark preference read from a settings portal on the session bus, followed while it
// changes; without a portal the preference stays unknown.

#include "app/services/theme/desktop_color_scheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// A settings portal that answers the appearance's colour scheme as the real one does: a variant in a variant.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint colorScheme = 1;

public Q_SLOTS:
    QDBusVariant Read(const QString& settingNamespace, const QString& key)
    {
        if (settingNamespace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }
};

class DesktopColorSchemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus";
        service = QStringLiteral("com.quorvane.TarnwickTest.Portal.p%1").arg(QCoreApplication::applicationPid());
        portalBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")));
        ASSERT_TRUE(portalBus->registerObject(
            QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus->registerService(service));
    }
    void TearDown() override
    {
        if (portalBus) {
            portalBus->unregisterService(service);
            portalBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            portalBus.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        }
    }

    void announce(const QString& settingNamespace, uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        signal << settingNamespace << QStringLiteral("color-scheme") << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(portalBus->send(signal));
    }

    QString service;
    FakeSettingsPortal portal;
    std::unique_ptr<QDBusConnection> portalBus;
};

TEST_F(DesktopColorSchemeTest, ReadsThePreferenceAtStartAndFollowsItsChanges)
{
    DesktopColorScheme scheme(QDBusConnection::sessionBus(), service);
    EXPECT_EQ(scheme.preference(), DesktopColorScheme::Preference::unknown);
    scheme.refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheme.preference() == DesktopColorScheme::Preference::dark; }, 10000));

    QSignalSpy changed(&scheme, &DesktopColorScheme::preferenceChanged);
    // Another namespace's setting of the same name is not the desktop's colour scheme.
    announce(QStringLiteral("org.gnome.desktop.interface"), 2);
    announce(QStringLiteral("org.freedesktop.appearance"), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheme.preference() == DesktopColorScheme::Preference::light; }, 10000));
    EXPECT_EQ(changed.size(), 1);
    announce(QStringLiteral("org.freedesktop.appearance"), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scheme.preference() == DesktopColorScheme::Preference::unknown; }, 10000));
}

TEST_F(DesktopColorSchemeTest, WithoutAPortalThePreferenceStaysUnknown)
{
    DesktopColorScheme scheme(QDBusConnection::sessionBus(), service + QStringLiteral(".absent"));
    scheme.refresh();
    QTest::qWait(200);
    EXPECT_EQ(scheme.preference(), DesktopColorScheme::Preference::unknown);
}

TEST(DesktopColorSchemeValues, OnlyOneAndTwoSayDarkAndLight)
{
    struct Case {
        QVariant value;
        DesktopColorScheme::Preference expected;
    };
    const std::vector<Case> cases {
        { QVariant(uint(1)), DesktopColorScheme::Preference::dark },
        { QVariant(uint(2)), DesktopColorScheme::Preference::light },
        { QVariant(uint(0)), DesktopColorScheme::Preference::unknown },
        { QVariant(uint(7)), DesktopColorScheme::Preference::unknown },
        { QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(1))))),
            DesktopColorScheme::Preference::dark },
        { QVariant(QStringLiteral("dark")), DesktopColorScheme::Preference::unknown },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.typeName());
        EXPECT_EQ(DesktopColorScheme::preferenceFromValue(c.value), c.expected);
    }
}

} // namespace

#include "desktop_color_scheme_test.moc"
