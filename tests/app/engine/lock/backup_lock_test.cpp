#include "app/engine/lock/backup_lock.h"
#include "app/services/app_properties.h"
#include "app/services/backup_constants.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/file_lock.h"
#include "core/platform/notification_center.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_environment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

class BackupLockTest : public test::TempEnvironmentTest {
protected:
    std::vector<std::chrono::milliseconds> pauses;
    BackupLock::Pause recordPause()
    {
        return [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    }
};

TEST_F(BackupLockTest, LockFileLivesInTheContainerAndDebugBuildsUseTheirOwn)
{
    EXPECT_EQ(BackupLock::lockFileURL(), env.container() + QStringLiteral("/backup.lock"));
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::bundleIdentifierKey),
        QVariant(QStringLiteral("com.quorvane.Tarnwick.debug")));
    EXPECT_EQ(BackupLock::lockFileURL(), env.container() + QStringLiteral("/backup.debug.lock"));

    // A release build holding its lock does not stop a debug build.
    FileLock releaseHolder(env.container() + QStringLiteral("/backup.lock"));
    ASSERT_TRUE(releaseHolder.lock(FileLock::Mode::TryOnce));
    BackupLock debugLock(recordPause());
    EXPECT_TRUE(debugLock.acquire(0));
    debugLock.release();
    AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::bundleIdentifierKey), std::nullopt);
}

TEST_F(BackupLockTest, HolderIsRefusedASecondTimeAndReleaseAnnouncesOnce)
{
    QObject context;
    int finished = 0;
    NotificationCenter::defaultCenter().observe(
        QString::fromLatin1(BackupLock::finishedNotification), &context, [&](const QVariantMap&) { ++finished; });

    BackupLock lock(recordPause());
    ASSERT_TRUE(lock.acquire(2));
    EXPECT_FALSE(lock.acquire(2));
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(lock.isBackupRunning());

    lock.release();
    EXPECT_EQ(finished, 1);
    lock.release();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(lock.isBackupRunning());
    EXPECT_TRUE(QFile::exists(env.container() + QStringLiteral("/backup.lock")));
}

TEST_F(BackupLockTest, BusyLockIsTriedOncePlusRetriesWithAPauseBetween)
{
    FileLock otherHolder(*BackupLock::lockFileURL());
    ASSERT_TRUE(otherHolder.lock(FileLock::Mode::TryOnce));

    struct Case {
        int retries;
        std::vector<std::chrono::milliseconds> expectedPauses;
        std::string expectedLine;
    };
    const std::vector<Case> cases = {
        { 0, {}, "[BackupLock] Failed to acquire lock after 1 attempt(s). Lock file: " },
        { 2, { 400ms, 400ms }, "[BackupLock] Failed to acquire lock after 3 attempt(s). Lock file: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retries);
        pauses.clear();
        BackupLock lock(recordPause());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(lock.acquire(c.retries));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(pauses, c.expectedPauses);
        EXPECT_NE(output.find(c.expectedLine), std::string::npos) << output;
        EXPECT_TRUE(lock.isBackupRunning());
    }

    // Freed between two attempts: the next attempt wins.
    pauses.clear();
    BackupLock lock([&](std::chrono::milliseconds pause) {
        pauses.push_back(pause);
        otherHolder.unlock();
    });
    EXPECT_TRUE(lock.acquire(2));
    EXPECT_EQ(pauses.size(), 1u);
    lock.release();
}

TEST_F(BackupLockTest, WithoutAContainerTheLockCannotBeTakenAndNothingRuns)
{
    test::writeFile(env.path(QStringLiteral("plain-file")), "x");
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(env.path(QStringLiteral("plain-file/container"))));
    BackupLock lock(recordPause());
    EXPECT_EQ(BackupLock::lockFileURL(), std::nullopt);
    EXPECT_FALSE(lock.acquire(2));
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(lock.isBackupRunning());
}

TEST_F(BackupLockTest, ALockFileThatCannotBeOpenedIsReportedWithTheOpenError)
{
    const QString path = *BackupLock::lockFileURL();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int error;
    };
    const std::vector<Case> cases = {
        { "a folder in its place", [&] { ASSERT_TRUE(QDir().mkpath(path)); }, EISDIR },
        { "cannot be created",
            [&] { ASSERT_TRUE(QFile::link(env.path(QStringLiteral("missing/folder/backup.lock")), path)); }, ENOENT },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        BackupLock lock(recordPause());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(lock.acquire(0));
        const std::string output = testing::internal::GetCapturedStdout();
        const std::string expected
            = "[BackupLock] Error opening lock file at " + path.toStdString() + ": " + std::strerror(c.error);
        EXPECT_NE(output.find(expected), std::string::npos) << output;
        EXPECT_FALSE(lock.isBackupRunning()) << "nobody can hold a lock file that cannot be opened";
        QFileInfo(path).isSymLink() ? QFile::remove(path) : QDir(path).removeRecursively();
    }
}

TARNWICK_CHILD_PROCESS(holdBackupLockUntilTold)
{
    // A real process, not a unit test: its release is announced to the others.
    qunsetenv("TARNWICK_UNIT_TESTS");
    const QString folder = args.value(0);
    BackupLock lock;
    if (!lock.acquire(0))
        return 2;
    test::writeFile(folder + QStringLiteral("/held"), "");
    if (!QTest::qWaitFor([&] { return QFile::exists(folder + QStringLiteral("/release")); }, 30000))
        return 3;
    lock.release();
    // Let the bus take the announcement before the process goes.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    return 0;
}

TEST_F(BackupLockTest, SecondProcessSeesBusyUntilFirstReleases)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus";
    QObject context;
    int announced = 0;
    CrossProcessNotifier::shared().observe(
        BackupConstants::backupProcessDidFinishDarwin(), &context, [&] { ++announced; });

    auto child = test::startChild(QStringLiteral("holdBackupLockUntilTold"), { env.root() });
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(env.path(QStringLiteral("held"))); }, 30000));

    BackupLock lock(recordPause());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lock.acquire(2));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("after 3 attempt(s)"), std::string::npos) << output;
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds> { 400ms, 400ms }));
    EXPECT_TRUE(lock.isBackupRunning());
    EXPECT_EQ(announced, 0);

    test::writeFile(env.path(QStringLiteral("release")), "");
    EXPECT_EQ(test::waitForChild(*child), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return announced >= 1; }, 10000));
    EXPECT_FALSE(lock.isBackupRunning());
    EXPECT_TRUE(lock.acquire(0));
    lock.release();
}

} // namespace
} // namespace tarnwick
