// The real tarnwick program on the virtual display: it starts into its window and quits on request, a second
// launch hands its request to the first and exits, a headless launch shows no window, and a stale helper
// handshake is cleared; a headless audit waits for a running backup.

#include "core/platform/file_lock.h"
#include "core/platform/shared_defaults.h"

#include "tests/support/temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace tarnwick;

namespace {

class TarnwickProgramTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display (ctest runs this under xvfb-run)";
        runtime = env.path(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QProcessEnvironment childEnvironment(const std::map<QString, QString>& extra = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The test program itself runs offscreen and as a unit test; the program under test does neither.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("TARNWICK_UNIT_TESTS"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        for (const auto& [name, value] : extra)
            environment.insert(name, value);
        return environment;
    }

    QProcess* start(const QStringList& arguments, const std::map<QString, QString>& extra = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(childEnvironment(extra));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QStringLiteral(TARNWICK_BINARY), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // Runs a launch to its end; its exit code (-1 when it did not end in time).
    int run(const QStringList& arguments, const std::map<QString, QString>& extra = {}, int timeoutMs = 30000)
    {
        QProcess* process = start(arguments, extra);
        if (!process->waitForFinished(timeoutMs))
            return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }

    // Whether a mapped 960 x 640 window titled "Tarnwick" is on the display.
    static bool mainWindowShown()
    {
        QProcess tree;
        tree.start(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-tree") });
        tree.waitForFinished(10000);
        static const QRegularExpression line(QStringLiteral("(0x[0-9a-f]+) \"Tarnwick\": \\(\"tarnwick\".*960x640"));
        for (const QString& text : QString::fromUtf8(tree.readAllStandardOutput()).split(u'\n')) {
            const QRegularExpressionMatch match = line.match(text);
            if (!match.hasMatch())
                continue;
            QProcess info;
            info.start(QStringLiteral("xwininfo"), { QStringLiteral("-id"), match.captured(1) });
            info.waitForFinished(10000);
            if (info.readAllStandardOutput().contains("IsViewable"))
                return true;
        }
        return false;
    }

    QString log(const QString& name = QStringLiteral("Tarnwick.log")) const
    {
        return QString::fromUtf8(test::readFile(env.container() + QStringLiteral("/Logs/") + name));
    }

    bool waitForLog(const QString& text, const QString& name = QStringLiteral("Tarnwick.log"), int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return log(name).contains(text); }, timeoutMs);
    }

    static int terminate(QProcess* process)
    {
        ::kill(pid_t(process->processId()), SIGTERM);
        if (!process->waitForFinished(20000))
            return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }

    QString runtime;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(TarnwickProgramTest, StartsIntoItsWindowAndQuitsOnRequest)
{
    QProcess* app = start({});
    EXPECT_TRUE(QTest::qWaitFor([] { return mainWindowShown(); }, 30000));
    EXPECT_TRUE(waitForLog(QStringLiteral("App completed basic startup, running logic")));
    EXPECT_EQ(terminate(app), 0);
    EXPECT_TRUE(log().contains(QStringLiteral("[AppDelegate] Quitting on signal 15")));
    // The quit persisted the upload state and the window's place.
    EXPECT_TRUE(QFile::exists(env.container() + QStringLiteral("/uploads.json")));
    EXPECT_TRUE(SharedDefaults(env.home() + QStringLiteral("/.config/tarnwick/preferences.json"))
                    .contains(QStringLiteral("MainWindow")));
}

TEST_F(TarnwickProgramTest, SecondLaunchHandsItsRequestToTheFirstAndExits)
{
    QProcess* app = start({});
    ASSERT_TRUE(QTest::qWaitFor([] { return mainWindowShown(); }, 30000));

    EXPECT_EQ(run({ QStringLiteral("--run-backup") }), 0);
    EXPECT_TRUE(waitForLog(QStringLiteral("[AppDelegate] Received backup request from Helper (scheduler)")));
    // The backup screen's view model registered itself: the backup runs in the window, here with no folders.
    EXPECT_TRUE(waitForLog(QStringLiteral("[Scheduler] dispatch path=backupViewModel")));
    EXPECT_TRUE(waitForLog(QStringLiteral("[Scheduler] backup start path=foreground")));
    EXPECT_TRUE(waitForLog(QStringLiteral("[Scheduler] backup skip reason=noBackups")));

    EXPECT_EQ(run({ QStringLiteral("com.quorvane.tarnwick.debug://oauth/box?code=SECRETCODE&state=STATEVALUE") }), 0);
    EXPECT_TRUE(waitForLog(QStringLiteral("[AppDelegate] REJECTED: Release build received debug bundle ID URL "
                                          "'com.quorvane.tarnwick.debug://oauth/box' - ignoring")));
    EXPECT_FALSE(log().contains(QStringLiteral("SECRETCODE")));

    // Neither second launch started a program of its own: no headless log, one window.
    EXPECT_FALSE(QFile::exists(env.container() + QStringLiteral("/Logs/Tarnwick-Headless.log")));
    EXPECT_EQ(app->state(), QProcess::Running);
    EXPECT_EQ(terminate(app), 0);
}

TEST_F(TarnwickProgramTest, HeadlessLaunchShowsNoWindow)
{
    // Nobody is signed in: the run waits for a sign-in that never comes, records a failed backup and ends.
    EXPECT_EQ(run({ QStringLiteral("--run-backup") }, {}, 90000), 0);
    const QString headlessLog = log(QStringLiteral("Tarnwick-Headless.log"));
    EXPECT_TRUE(headlessLog.contains(QStringLiteral("[AppDelegate] Headless launch (trigger=--run-backup")));
    EXPECT_TRUE(headlessLog.contains(QStringLiteral("[RunBackupHandler] Starting headless backup (--run-backup)")));
    EXPECT_TRUE(headlessLog.contains(QStringLiteral("could not be restored; backup not run")));
    EXPECT_FALSE(headlessLog.contains(QStringLiteral("[AppShell] initial UI shell ready")));
    EXPECT_FALSE(mainWindowShown());
}

TEST_F(TarnwickProgramTest, StaleHandshakeIsClearedAndFreshOneMakesTheLaunchHeadless)
{
    const QString preferences = env.container() + QStringLiteral("/preferences.json");
    const double now = double(QDateTime::currentSecsSinceEpoch());
    {
        SharedDefaults defaults(preferences);
        defaults.apply({ { QStringLiteral("scheduler.launchingHeadless"), true },
            { QStringLiteral("scheduler.headlessColdLaunchPending"), true },
            { QStringLiteral("scheduler.launchingHeadlessAt"), now - 120 } });
    }
    QProcess* app = start({});
    EXPECT_TRUE(QTest::qWaitFor([] { return mainWindowShown(); }, 30000));
    SharedDefaults defaults(preferences);
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("scheduler.launchingHeadless")));
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("scheduler.launchingHeadlessAt")), 0);
    EXPECT_EQ(terminate(app), 0);

    defaults.apply({ { QStringLiteral("scheduler.launchingHeadless"), true },
        { QStringLiteral("scheduler.headlessColdLaunchPending"), true },
        { QStringLiteral("scheduler.launchingHeadlessAt"), double(QDateTime::currentSecsSinceEpoch()) } });
    EXPECT_EQ(run({}, {}, 90000), 0);
    EXPECT_TRUE(
        log(QStringLiteral("Tarnwick-Headless.log"))
            .contains(QStringLiteral("[AppDelegate] Headless via Helper handshake (trigger=scheduler.handshake")));
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("scheduler.launchingHeadless")));
}

TEST_F(TarnwickProgramTest, AHeadlessAuditLaunchDefersWhileABackupRuns)
{
    FileLock backup(env.container() + QStringLiteral("/backup.lock"));
    ASSERT_TRUE(backup.lock(FileLock::Mode::TryOnce));
    EXPECT_EQ(run({ QStringLiteral("--generate-audit-report") }), 0);
    const QString headlessLog = log(QStringLiteral("Tarnwick-Headless.log"));
    EXPECT_TRUE(headlessLog.contains(QStringLiteral("[AuditReport] Deferred: backup in progress")));
    EXPECT_FALSE(mainWindowShown());
}

} // namespace
