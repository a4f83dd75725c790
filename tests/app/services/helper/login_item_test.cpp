#include "app/services/backup_constants.h"
#include "app/services/helper/default_login_item_manager.h"
#include "app/services/helper/login_item_controller.h"
#include "app/services/helper/login_item_service.h"

#include "core/platform/shared_defaults.h"
#include "tests/app/services/helper/slow_helper_program.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

const QString helperIdentifier = QStringLiteral("com.quorvane.Tarnwick-Helper");

class LoginItemTest : public test::TempEnvironmentTest {
protected:
    // A stand-in for the helper program: a copy of a system tool, so that only our copy matches by executable.
    QString installHelper(const QString& tool, const QString& folder = QStringLiteral("bin"))
    {
        const QString path = env.path(folder + QStringLiteral("/tarnwick-helper"));
        QDir().mkpath(env.path(folder));
        EXPECT_TRUE(QFile::copy(tool, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    LoginItemService service(const QString& executable) const
    {
        return LoginItemService(helperIdentifier, executable, QStringLiteral("Tarnwick Helper"));
    }
};

class FakeManager final : public LoginItemManaging {
public:
    FakeManager(bool enabled, bool succeeds)
        : m_enabled(enabled)
        , m_succeeds(succeeds)
    {
    }
    QCoro::Task<bool> isEnabled() override { co_return m_enabled; }
    QCoro::Task<bool> setEnabled(bool enabled) override
    {
        if (m_succeeds)
            m_enabled = enabled;
        co_return m_succeeds;
    }

private:
    bool m_enabled;
    bool m_succeeds;
};

} // namespace

TEST_F(LoginItemTest, RegisteringWritesAnAutostartEntryThatCountsUntilHidden)
{
    const LoginItemService item = service(installHelper(QStringLiteral("/bin/true")));
    EXPECT_EQ(
        item.autostartFile(), env.home() + QStringLiteral("/.config/autostart/com.quorvane.Tarnwick.Helper.desktop"));
    EXPECT_EQ(item.status(), LoginItemService::Status::notRegistered);

    item.registerService();
    EXPECT_EQ(item.status(), LoginItemService::Status::enabled);
    const QString entry = QString::fromUtf8(test::readFile(item.autostartFile()));
    EXPECT_TRUE(entry.startsWith(u"[Desktop Entry]\nType=Application\nName=Tarnwick Helper\n"));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=") + item.executablePath() + u'\n'));

    test::writeFile(item.autostartFile(), test::readFile(item.autostartFile()) + "Hidden=true\n");
    EXPECT_EQ(item.status(), LoginItemService::Status::notRegistered);

    item.unregisterService();
    EXPECT_FALSE(QFile::exists(item.autostartFile()));
    EXPECT_NO_THROW(item.unregisterService()) << "unregistering twice is no error";
}

TEST_F(LoginItemTest, ExecLineQuotesAPathWithBlanks)
{
    const LoginItemService item = service(installHelper(QStringLiteral("/bin/true"), QStringLiteral("my apps")));
    item.registerService();
    EXPECT_TRUE(QString::fromUtf8(test::readFile(item.autostartFile()))
                    .contains(QStringLiteral("\nExec=\"") + item.executablePath() + QStringLiteral("\"\n")));
}

TEST_F(LoginItemTest, MissingProgramIsNotFoundAndCannotBeRegistered)
{
    const LoginItemService item = service(env.path(QStringLiteral("nowhere/tarnwick-helper")));
    EXPECT_EQ(item.status(), LoginItemService::Status::notFound);
    try {
        item.registerService();
        FAIL() << "registering a missing program must fail";
    } catch (const LoginItemError& error) {
        EXPECT_EQ(error.code(), LoginItemError::notFound);
    }
    EXPECT_FALSE(QFile::exists(item.autostartFile()));
}

TEST_F(LoginItemTest, UnregisteringStopsTheRunningProgram)
{
    const LoginItemService item = service(installHelper(QStringLiteral("/bin/sleep")));
    QProcess running;
    running.start(item.executablePath(), { QStringLiteral("60") });
    ASSERT_TRUE(running.waitForStarted());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return item.runningInstances() == QList<qint64> { running.processId() }; }, 5000));

    item.registerService(); // already running: nothing else is started
    EXPECT_EQ(item.runningInstances().size(), 1);
    item.unregisterService();
    EXPECT_TRUE(running.waitForFinished(5000));
    EXPECT_TRUE(item.runningInstances().isEmpty());
}

TEST_F(LoginItemTest, UnregisteringReturnsOnceTheProgramHasExitedAndKillsOneThatWillNot)
{
    LoginItemService item = service(test::installSlowHelper(env.path(QStringLiteral("bin"))));
    ASSERT_FALSE(item.executablePath().isEmpty());

    QProcess slow;
    slow.start(item.executablePath());
    ASSERT_TRUE(slow.waitForStarted());
    ASSERT_TRUE(test::waitUntilReady(item.executablePath(), slow.processId()));
    item.unregisterService();
    EXPECT_TRUE(item.runningInstances().isEmpty()) << "still on its way out 300 ms after SIGTERM";
    ASSERT_TRUE(slow.state() == QProcess::NotRunning || slow.waitForFinished(5000));
    EXPECT_EQ(slow.exitStatus(), QProcess::NormalExit) << "it was given the time to stop by itself";

    QProcess stubborn;
    stubborn.start(item.executablePath(), { QStringLiteral("--ignore-term") });
    ASSERT_TRUE(stubborn.waitForStarted());
    ASSERT_TRUE(test::waitUntilReady(item.executablePath(), stubborn.processId()));
    item.setStopTimeout(std::chrono::milliseconds(200));
    item.unregisterService();
    EXPECT_TRUE(item.runningInstances().isEmpty());
    ASSERT_TRUE(stubborn.state() == QProcess::NotRunning || stubborn.waitForFinished(5000));
    EXPECT_EQ(stubborn.exitStatus(), QProcess::CrashExit) << "killed once the stop timeout ran out";
}

TEST_F(LoginItemTest, DefaultManagerRemembersOnlySuccessfulChanges)
{
    DefaultLoginItemManager manager(service(installHelper(QStringLiteral("/bin/true"))));
    EXPECT_FALSE(test::runTask(manager.isEnabled()));
    EXPECT_TRUE(test::runTask(manager.setEnabled(true)));
    EXPECT_TRUE(test::runTask(manager.isEnabled()));
    EXPECT_TRUE(BackupConstants::sharedDefaults().boolValue(DefaultLoginItemManager::launchAtLoginKey));
    EXPECT_TRUE(test::runTask(manager.setEnabled(false)));
    EXPECT_FALSE(BackupConstants::sharedDefaults().boolValue(DefaultLoginItemManager::launchAtLoginKey));
    EXPECT_TRUE(BackupConstants::sharedDefaults().contains(DefaultLoginItemManager::launchAtLoginKey));

    DefaultLoginItemManager missing(service(env.path(QStringLiteral("nowhere/tarnwick-helper"))));
    BackupConstants::sharedDefaults().remove(DefaultLoginItemManager::launchAtLoginKey);
    EXPECT_FALSE(test::runTask(missing.setEnabled(true)));
    EXPECT_FALSE(BackupConstants::sharedDefaults().contains(DefaultLoginItemManager::launchAtLoginKey));
}

TEST(LoginItemController, FailedChangeKeepsTheStateButAnnouncesIt)
{
    LoginItemController controller(std::make_unique<FakeManager>(false, false));
    QSignalSpy announced(&controller, &LoginItemController::isRegisteredChanged);
    EXPECT_FALSE(test::runTask(controller.setEnabled(true)));
    EXPECT_FALSE(controller.isRegistered());
    EXPECT_EQ(announced.size(), 1) << "a toggle bound to it springs back";
}

TEST(LoginItemController, RefreshAndSuccessfulChangeFollowTheManager)
{
    LoginItemController controller(std::make_unique<FakeManager>(true, true));
    EXPECT_FALSE(controller.isRegistered()) << "false until the first refresh";
    test::runTask(controller.refresh());
    EXPECT_TRUE(controller.isRegistered());
    EXPECT_TRUE(test::runTask(controller.setEnabled(false)));
    EXPECT_FALSE(controller.isRegistered());
}
