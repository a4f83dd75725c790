// The real tarnwick-helper program, copied beside a stub application that records how it was started.

#include "helper/helper_instance_lock.h"

#include "app/services/helper/login_item_service.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/file_lock.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include "tests/helper/helper_test_support.h"
#include "tests/support/temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace tarnwick;
using Keys = SchedulerPreferenceKeys;

namespace {

const QString folderKey = QStringLiteral("bookmark:/home/u/Documents");

class HelperProgramTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        test::useOwnMainAppIdentifier();
        test::usePrivateRuntimeFolder(env);
        QDir().mkpath(binFolder());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_HELPER_BINARY), helperPath()));
        QFile::setPermissions(helperPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        for (auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString binFolder() const { return env.path(QStringLiteral("bin")); }
    QString helperPath() const { return binFolder() + QStringLiteral("/tarnwick-helper"); }
    SharedDefaults& defaults() { return *SharedDefaults::appGroup(); }

    QProcess* startHelper()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Names of this test's own, so that other programs on the session bus do not mix in.
        environment.insert(QStringLiteral("TARNWICK_PROPERTY_MainAppBundleIdentifier"), test::ownMainAppIdentifier());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process->start(helperPath(), {});
        EXPECT_TRUE(process->waitForStarted(10000));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // The helper has no shutdown work of its own: SIGTERM ends it as it is.
    static bool stop(QProcess* process)
    {
        ::kill(pid_t(process->processId()), SIGTERM);
        return process->waitForFinished(10000);
    }

    QString helperLog(const QString& name = QStringLiteral("Tarnwick-Helper.log")) const
    {
        return QString::fromUtf8(test::readFile(env.container() + QStringLiteral("/Logs/") + name));
    }
    bool waitForHelperLog(const QString& text, int timeoutMs = 20000) const
    {
        return QTest::qWaitFor([&] { return helperLog().contains(text); }, timeoutMs);
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace

TEST_F(HelperProgramTest, ADueBackupStartsTheApplicationHeadlessAfterWritingTheHandshake)
{
    const test::StubApplication stub(binFolder());
    defaults().apply({ { Keys::mode, Keys::modeHourly }, { folderKey, QByteArray("b") } });
    const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QProcess* helper = startHelper();

    ASSERT_TRUE(stub.waitForLaunches(1));
    const test::StubApplication::Launch launch = stub.launches().first();
    EXPECT_EQ(launch.arguments, QStringList { QStringLiteral("--run-backup") });
    EXPECT_EQ(launch.environment.value(QStringLiteral("TARNWICK_HEADLESS")), QStringLiteral("1"));
    // The session's environment goes along: the application needs the home, the container and the bus.
    EXPECT_EQ(launch.environment.value(QStringLiteral("HOME")), env.home());
    EXPECT_EQ(launch.environment.value(QStringLiteral("XDG_RUNTIME_DIR")), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    EXPECT_EQ(launch.environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    const QVariantMap found = test::preferencesValues(launch.preferencesAtStart);
    EXPECT_EQ(found.value(QStringLiteral("scheduler.launchingHeadless")), QVariant(true));
    EXPECT_EQ(found.value(QStringLiteral("scheduler.headlessColdLaunchPending")), QVariant(true));
    const double at = found.value(QStringLiteral("scheduler.launchingHeadlessAt")).toDouble();
    EXPECT_GE(at, before);
    EXPECT_LE(at, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);

    EXPECT_TRUE(waitForHelperLog(QStringLiteral("[INFO] [Helper] App launched successfully path=headless.\n")));
    EXPECT_TRUE(helperLog().contains(QStringLiteral("[INFO] [AppLogger] initialized log at ")));
    EXPECT_TRUE(stop(helper));
}

TEST_F(HelperProgramTest, WithTheApplicationRunningItOnlySignals)
{
    if (!CrossProcessNotifier::shared().isUsingBus())
        GTEST_SKIP() << "needs a session bus (ctest runs under dbus-run-session)";
    const test::StubApplication stub(binFolder());
    const test::RunningApplication running;
    ASSERT_TRUE(running.isListening());
    int posts = 0;
    QObject context;
    CrossProcessNotifier::shared().observe(
        test::ownMainAppIdentifier() + QStringLiteral(".runBackupDarwin"), &context, [&posts] { ++posts; });
    defaults().apply({ { Keys::mode, Keys::modeHourly }, { folderKey, QByteArray("b") } });

    QProcess* helper = startHelper();
    ASSERT_TRUE(QTest::qWaitFor([&posts] { return posts > 0; }, 20000));
    EXPECT_TRUE(waitForHelperLog(QStringLiteral("[Helper] Main App is already running. Sending Darwin notification")));
    QTest::qWait(300);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(stub.launches().isEmpty());
    EXPECT_FALSE(defaults().contains(QStringLiteral("scheduler.launchingHeadless")));
    // Recording the run is the application's, once it has taken the backup.
    EXPECT_FALSE(defaults().contains(Keys::lastRunTimestamp));
    EXPECT_TRUE(stop(helper));
}

TEST_F(HelperProgramTest, ALaunchThatFailsClearsTheHandshake)
{
    // A "tarnwick" that cannot be run.
    test::writeFile(binFolder() + QStringLiteral("/tarnwick"), "not a program");
    defaults().apply({ { Keys::mode, Keys::modeHourly }, { folderKey, QByteArray("b") } });
    QProcess* helper = startHelper();

    ASSERT_TRUE(waitForHelperLog(QStringLiteral("[ERROR] [Helper] Failed to launch app: ")))
        << helperLog().toStdString();
    // The handshake is reset right after the failure is logged.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return defaults().value(QStringLiteral("scheduler.launchingHeadlessAt")) == QVariant(qint64(0)); },
        10000));
    EXPECT_FALSE(defaults().boolValue(QStringLiteral("scheduler.launchingHeadless")));
    EXPECT_FALSE(defaults().boolValue(QStringLiteral("scheduler.headlessColdLaunchPending")));
    EXPECT_EQ(defaults().value(QStringLiteral("scheduler.launchingHeadlessAt")), QVariant(qint64(0)));
    // Nothing ran, so nothing is recorded: the next check tries again.
    EXPECT_FALSE(defaults().contains(Keys::lastRunTimestamp));
    EXPECT_TRUE(stop(helper));
}

TEST_F(HelperProgramTest, ASecondHelperExitsAtOnceAndLeavesTheFirstOnesLogAlone)
{
    // A due backup without folders: the first helper logs its decision and launches nothing.
    defaults().apply({ { Keys::mode, Keys::modeHourly } });
    QProcess* first = startHelper();
    ASSERT_TRUE(waitForHelperLog(QStringLiteral("decision=skip hasBackups=false reason=noBackups")));
    FileLock probe(helper::HelperInstanceLock::lockPath());
    EXPECT_FALSE(probe.lock(FileLock::Mode::TryOnce));

    QProcess* second = startHelper();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);

    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(env.container() + QStringLiteral("/Logs/Tarnwick-Helper.old.log")));
    EXPECT_EQ(helperLog().count(QStringLiteral("[AppLogger] initialized log at ")), 1);
    EXPECT_TRUE(stop(first));

    // Once the first is gone, a new one starts.
    QProcess* third = startHelper();
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            FileLock again(helper::HelperInstanceLock::lockPath());
            return !again.lock(FileLock::Mode::TryOnce);
        },
        10000));
    EXPECT_EQ(third->state(), QProcess::Running);
    EXPECT_TRUE(stop(third));
}

TEST_F(HelperProgramTest, TheLoginItemStartsTheHelperThroughItsAutostartEntry)
{
    const LoginItemService service(
        QStringLiteral("com.quorvane.Tarnwick-Helper"), helperPath(), QStringLiteral("Tarnwick Helper"));
    service.registerService();
    EXPECT_EQ(service.status(), LoginItemService::Status::enabled);
    EXPECT_TRUE(test::readFile(service.autostartFile()).contains(("Exec=" + helperPath()).toUtf8()));
    EXPECT_TRUE(QTest::qWaitFor([&service] { return !service.runningInstances().isEmpty(); }, 10000));

    service.unregisterService();
    EXPECT_TRUE(service.runningInstances().isEmpty());
    EXPECT_EQ(service.status(), LoginItemService::Status::notRegistered);
}
