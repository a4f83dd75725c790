// The idle-sleep inhibition held while long Box uploads run, against a stand-in for logind on the session bus.

#include "app/providers/box/idle_sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

const QString standInService = QStringLiteral("com.quorvane.Tarnwick.Tests.Login1");

// Answers Inhibit() with the write end of a pipe and keeps the read end: the inhibition has ended once every copy of
// the write end is closed, which the read end sees as end of file.
class LoginManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~LoginManagerStandIn() override
    {
        // Closes the kept read ends; the write ends were handed out.
        for (int fd : readEnds)
            ::close(fd);
    }

    QStringList calls;
    QList<int> readEnds;

    // Polls without waiting. The read end is readable with nothing to read, and read returns 0,
    // only once every write end is closed, so an inhibition still held reports false.
    bool released(int index) const
    {
        pollfd watched { readEnds.value(index), POLLIN, 0 };
        char byte = 0;
        return ::poll(&watched, 1, 0) == 1 && ::read(readEnds.value(index), &byte, 1) == 0;
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        // Records the four arguments joined by '|' for the tests to compare.
        calls.append(QStringList { what, who, why, mode }.join(u'|'));
        int ends[2];
        // O_CLOEXEC keeps child processes from inheriting the write end, which would keep the
        // inhibition alive.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        readEnds.append(ends[0]);
        // QDBusUnixFileDescriptor holds its own duplicate of the descriptor, so the original is
        // closed at once and only the copy sent to the caller keeps the write end open.
        QDBusUnixFileDescriptor descriptor(ends[1]);
        ::close(ends[1]);
        return descriptor;
    }
};

class IdleSleepInhibition : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            GTEST_SKIP() << "no session bus";
        ASSERT_TRUE(bus.registerService(standInService));
        ASSERT_TRUE(bus.registerObject(
            QString::fromLatin1(IdleSleepInhibitor::loginPath), &login, QDBusConnection::ExportAllSlots));
    }

    void TearDown() override
    {
        // After a skip nothing was registered.
        if (!bus.isConnected())
            return;
        bus.unregisterObject(QString::fromLatin1(IdleSleepInhibitor::loginPath));
        bus.unregisterService(standInService);
    }

    // An empty name yields an unconnected connection until SetUp assigns the session bus.
    QDBusConnection bus { QString() };
    LoginManagerStandIn login;
};

TEST_F(IdleSleepInhibition, OneInhibitionIsHeldWhileAnyHoldLastsAndReleasedWithTheLast)
{
    IdleSleepInhibitor inhibitor(bus, QStringLiteral("Tarnwick Box upload"), standInService);
    {
        // Two holds still make a single Inhibit call.
        IdleSleepInhibitor::Hold first(inhibitor);
        IdleSleepInhibitor::Hold second(inhibitor);
        ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.isInhibiting(); }, 5000));
        EXPECT_EQ(login.calls, QStringList { QStringLiteral("idle|Tarnwick|Tarnwick Box upload|block") });
        EXPECT_FALSE(login.released(0));
    }
    EXPECT_FALSE(inhibitor.isInhibiting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return login.released(0); }, 5000));

    // A hold that ends before logind answers leaves nothing held.
    {
        // A hold released before logind answers still gets an answer; the inhibitor has to drop
        // that late descriptor, which the second read end then shows.
        IdleSleepInhibitor::Hold brief(inhibitor);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.calls.size() == 2; }, 5000));
    // Gives the late answer time to arrive before checking that nothing is held.
    QTest::qWait(50);
    EXPECT_FALSE(inhibitor.isInhibiting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return login.released(1); }, 5000));
}

TEST(IdleSleepInhibitorWithoutLogind, DoesNothing)
{
    // On a connection that does not exist, holds are still counted but nothing is inhibited.
    IdleSleepInhibitor noBus(QDBusConnection(QStringLiteral("no such bus")), QStringLiteral("why"));
    {
        IdleSleepInhibitor::Hold hold(noBus);
        EXPECT_EQ(noBus.holdCount(), 1);
    }
    EXPECT_FALSE(noBus.isInhibiting());

    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return;
    // A service nobody owns never answers, so nothing is inhibited while the hold lasts.
    IdleSleepInhibitor noLogind(session, QStringLiteral("why"), QStringLiteral("com.quorvane.Tarnwick.Tests.Nobody"));
    {
        IdleSleepInhibitor::Hold hold(noLogind);
        QTest::qWait(200);
        EXPECT_FALSE(noLogind.isInhibiting());
    }
}

} // namespace
} // namespace tarnwick::test

#include "idle_sleep_inhibitor_test.moc"
