// The real tarnwick program on the virtual display: it starts into its window and quits on request, also after its
// worker threads went idle, a second launch hands its request to the first and exits, a scheduled backup reaches the
// window while it is closed to the tray, a headless launch shows no window, and a stale helper handshake is cleared; a
// headless audit waits for a running backup.

#include "at_spi_reader.h"

#include "core/platform/file_lock.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include "tests/support/accessible_window_driver.h"
#include "tests/support/temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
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

    bool scheduledStartRecorded() const
    {
        return SharedDefaults(env.container() + QStringLiteral("/preferences.json"))
            .contains(SchedulerPreferenceKeys::lastRunTimestamp);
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
    // The backup screen's view model registered itself: the backup runs in the window. Nothing is connected, so the
    // screen has not loaded its folders: the request waits for them, and is not recorded as served meanwhile.
    EXPECT_TRUE(waitForLog(QStringLiteral("[Scheduler] dispatch path=backupViewModel")));
    EXPECT_TRUE(waitForLog(QStringLiteral("[Scheduler] backup waits reason=foldersNotLoaded")));
    EXPECT_FALSE(scheduledStartRecorded());

    EXPECT_EQ(run({ QStringLiteral("com.quorvane.tarnwick.debug://oauth/box?code=SECRETCODE&state=STATEVALUE") }), 0);
    EXPECT_TRUE(waitForLog(QStringLiteral("[AppDelegate] REJECTED: Release build received debug bundle ID URL "
                                          "'com.quorvane.tarnwick.debug://oauth/box' - ignoring")));
    EXPECT_FALSE(log().contains(QStringLiteral("SECRETCODE")));

    // Neither second launch started a program of its own: no headless log, one window.
    EXPECT_FALSE(QFile::exists(env.container() + QStringLiteral("/Logs/Tarnwick-Headless.log")));
    EXPECT_EQ(app->state(), QProcess::Running);
    EXPECT_EQ(terminate(app), 0);
}

// Closed to the tray, the program goes on: a scheduled backup that comes meanwhile still reaches the window's backup
// screen, without showing the window, and a second launch maps the window again.
TEST_F(TarnwickProgramTest, ABackupRequestReachesTheWindowClosedToTheTrayAndTheWindowComesBack)
{
    const QString accessibility = test::AccessibleWindowDriver::startBus();
    ASSERT_FALSE(accessibility.isEmpty()) << "no accessibility bus on the session";
    QProcess* app = start({}, { { QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1") } });
    test::AccessibleWindowDriver window(accessibility, app->processId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isReachable(); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.click(QStringLiteral("Settings")); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.shows(QStringLiteral("Connect")); }, 20000));

    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^Tarnwick$"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
            QStringLiteral("key"), QStringLiteral("ctrl+w") });
    ASSERT_TRUE(QTest::qWaitFor([] { return !mainWindowShown(); }, 20000));
    EXPECT_EQ(run({ QStringLiteral("--run-backup") }), 0);
    EXPECT_TRUE(waitForLog(QStringLiteral("[Scheduler] dispatch path=backupViewModel")));
    EXPECT_TRUE(waitForLog(QStringLiteral("[Scheduler] backup waits reason=foldersNotLoaded")));
    EXPECT_FALSE(scheduledStartRecorded());
    EXPECT_FALSE(mainWindowShown());

    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(QTest::qWaitFor([] { return mainWindowShown(); }, 60000));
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

namespace {

// One copy of the program with everything of its own: home, container, runtime folder and session bus.
class Sandbox {
public:
    Sandbox(const QString& root, const QProcessEnvironment& base)
        : m_root(root)
    {
        for (const char* folder : { "home/.config", "home/.local/share", "home/.cache", "container", "runtime" })
            QDir().mkpath(m_root + u'/' + QLatin1String(folder));
        QFile::setPermissions(
            m_root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        m_bus.setArguments(
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        m_bus.start();
        if (m_bus.waitForStarted(10000) && m_bus.waitForReadyRead(10000))
            m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
        m_environment = base;
        m_environment.insert(QStringLiteral("HOME"), m_root + QStringLiteral("/home"));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/home/.config"));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/home/.local/share"));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root + QStringLiteral("/home/.cache"));
        m_environment.insert(QStringLiteral("TARNWICK_GROUP_CONTAINER"), container());
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + QStringLiteral("/runtime"));
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        // No display: the thread pools then idle as they would in a quiet session.
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The C library keeps no memory of an ended thread: whatever still points into it fails at once.
        m_environment.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.pthread.stack_cache_size=0"));
    }
    ~Sandbox()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
        m_bus.kill();
        m_bus.waitForFinished(5000);
    }

    bool hasBus() const { return !m_busAddress.isEmpty(); }
    QString container() const { return m_root + QStringLiteral("/container"); }
    QString log() const
    {
        return QString::fromUtf8(test::readFile(container() + QStringLiteral("/Logs/Tarnwick.log")));
    }
    SharedDefaults standardPreferences() const
    {
        return SharedDefaults(m_root + QStringLiteral("/home/.config/tarnwick/preferences.json"));
    }

    // Each start begins a log of its own.
    void start()
    {
        QFile::remove(container() + QStringLiteral("/Logs/Tarnwick.log"));
        m_app.setProcessEnvironment(m_environment);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.setStandardOutputFile(QProcess::nullDevice());
        m_app.start(QStringLiteral(TARNWICK_BINARY), {});
        m_app.waitForStarted(10000);
    }
    bool isRunning() const { return m_app.state() == QProcess::Running; }
    void requestQuit() const { ::kill(pid_t(m_app.processId()), SIGTERM); }
    // The exit code, or -1 for a crash or a program that did not end in time.
    int waitForExit()
    {
        if (!m_app.waitForFinished(30000))
            return -1;
        return m_app.exitStatus() == QProcess::NormalExit ? m_app.exitCode() : -1;
    }

private:
    QString m_root;
    QProcess m_bus;
    QString m_busAddress;
    QProcessEnvironment m_environment;
    QProcess m_app;
};

} // namespace

// A worker of the mapping database ends after 30 s without work and starts again with the next; the thread that
// first gave it work may have ended and left no memory by then. Quitting, which closes the database through that
// worker, used to crash there, before the window's place and the log were saved. Three copies quit after their
// workers went idle, then quit again and again while their database is still opening and warming up.
TEST_F(TarnwickProgramTest, QuitsCleanlyAfterItsWorkersWentIdleAndWhileItsDatabaseIsBusy)
{
    constexpr int copies = 3;
    constexpr int quickRestarts = 4;
    const QString started = QStringLiteral("App completed basic startup, running logic");
    std::vector<std::unique_ptr<Sandbox>> sandboxes;
    for (int copy = 0; copy < copies; ++copy) {
        sandboxes.push_back(
            std::make_unique<Sandbox>(env.path(QStringLiteral("sandbox-%1").arg(copy)), childEnvironment()));
        ASSERT_TRUE(sandboxes.back()->hasBus());
    }
    // What the end of termination leaves behind: the window's place is saved after the database has closed.
    const auto quitAndCheck = [](Sandbox& sandbox, const std::string& when) {
        sandbox.requestQuit();
        EXPECT_EQ(sandbox.waitForExit(), 0) << when;
        EXPECT_TRUE(sandbox.log().contains(QStringLiteral("[AppDelegate] Quitting on signal 15"))) << when;
        SharedDefaults saved = sandbox.standardPreferences();
        EXPECT_TRUE(saved.contains(QStringLiteral("MainWindow"))) << when;
        saved.apply({}, { QStringLiteral("MainWindow") });
    };

    for (auto& sandbox : sandboxes)
        sandbox->start();
    for (auto& sandbox : sandboxes)
        ASSERT_TRUE(QTest::qWaitFor([&] { return sandbox->log().contains(started); }, 30000));
    // Past the thread pools' 30 s expiry, with a margin for a loaded machine.
    QTest::qWait(40000);
    for (int copy = 0; copy < copies; ++copy) {
        ASSERT_TRUE(sandboxes[size_t(copy)]->isRunning());
        quitAndCheck(*sandboxes[size_t(copy)], "copy " + std::to_string(copy) + " after idling");
    }

    for (int restart = 0; restart < quickRestarts; ++restart) {
        for (auto& sandbox : sandboxes)
            sandbox->start();
        for (int copy = 0; copy < copies; ++copy) {
            Sandbox& sandbox = *sandboxes[size_t(copy)];
            ASSERT_TRUE(QTest::qWaitFor([&] { return sandbox.log().contains(started); }, 30000));
            quitAndCheck(sandbox, "copy " + std::to_string(copy) + " restart " + std::to_string(restart));
        }
    }
}

// A screen reader reads the window through the desktop's accessibility bus: each tab, chosen with the reader's press
// on the sidebar's button, shows its title as a label, and every control the reader meets there has a name.
TEST_F(TarnwickProgramTest, AScreenReaderReadsEachTabAndFindsEveryControlNamed)
{
    const std::optional<QString> bus = test::AtSpiReader::startBus(env.home(), runtime);
    ASSERT_TRUE(bus.has_value()) << "the session has no accessibility bus (at-spi2-core)";
    // Qt serves the accessibility bus when a screen reader asks for it, or always with this switch.
    start({}, { { QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1") } });
    const test::AtSpiReader reader(*bus);
    std::optional<test::AtSpiObject> app;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (app = reader.application(QStringLiteral("Tarnwick"))).has_value(); }, 30000));

    static const QStringList controlRoles { QStringLiteral("push button"), QStringLiteral("check box"),
        QStringLiteral("radio button"), QStringLiteral("combo box"), QStringLiteral("text"),
        QStringLiteral("menu item"), QStringLiteral("link"), QStringLiteral("list item"), QStringLiteral("tree item") };
    const auto find = [](const QList<test::AtSpiReading>& readings, const QString& role, const QString& name) {
        return std::find_if(readings.cbegin(), readings.cend(), [&](const test::AtSpiReading& reading) {
            return reading.showing && reading.role == role && reading.name == name;
        });
    };
    struct Tab {
        const char* button;
        const char* title;
    };
    const std::vector<Tab> tabs { { "Backup", "What to Back Up" }, { "Activity", "Backup Activity" },
        { "Scheduler", "What to Schedule" }, { "Restore", "Restore Files" }, { "Settings", "Settings" } };
    for (const Tab& tab : tabs) {
        SCOPED_TRACE(tab.button);
        const QList<test::AtSpiReading> before = reader.read(*app);
        const auto button = find(before, QStringLiteral("push button"), QString::fromUtf8(tab.button));
        ASSERT_NE(button, before.cend());
        EXPECT_TRUE(reader.press(button->object));
        QList<test::AtSpiReading> readings;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                readings = reader.read(*app);
                return find(readings, QStringLiteral("label"), QString::fromUtf8(tab.title)) != readings.cend();
            },
            10000));
        for (const test::AtSpiReading& reading : std::as_const(readings)) {
            if (reading.showing && controlRoles.contains(reading.role)) {
                EXPECT_FALSE(reading.name.trimmed().isEmpty()) << reading.role.toStdString() << " without a name";
            }
        }
    }
}
