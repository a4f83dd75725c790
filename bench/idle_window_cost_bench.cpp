// What the window costs while nothing happens: the real tarnwick, with no account, on a virtual display (Xvfb) of
// the benchmark's own with a session bus of its own. Each screen is opened from the sidebar (through the window's
// accessibility tree), left to settle, and the program's processor time is measured over a quiet stretch; then the
// window is closed to the tray (Ctrl+W), measured again, and opened again by a second launch. Goals: under 0.005
// processor seconds per second on every screen and closed, and at most 100 MiB resident while the window is closed.
//
// Reports cpu_<screen> (processor seconds per wall second, all threads), wakeups_<screen> (the times a thread was
// given a processor, per wall second: at rest each costs far more than its few instructions), rss_open_MiB /
// rss_closed_MiB, and with the window closed pss_closed_MiB and private_dirty_closed_MiB.
//
//   build/bench/tarnwick_bench_idle_window_cost [--benchmark_min_time=…]   (needs Xvfb, dbus-daemon, xdotool)

#include "bench/bench_support.h"
#include "tests/support/accessible_window_driver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

using namespace tarnwick;

namespace {

constexpr int settleMs = 4000;
constexpr int measureMs = 20000;

// A program of the benchmark's own that is stopped when the benchmark ends.
struct OwnProcess {
    QProcess process;
    ~OwnProcess()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(20000))
            process.kill();
        process.waitForFinished(5000);
    }
};

// Each thread's processor time so far (nanoseconds) and the times it was given a processor, by thread id: the
// scheduler's own counts, where the clock-tick counts of /proc/<pid>/stat move in steps of 10 ms, too coarse for an
// idle window's few milliseconds a second.
struct ThreadUse {
    qint64 nanoseconds = 0;
    qint64 runs = 0;
};
QHash<QString, ThreadUse> threadUse(qint64 pid)
{
    QHash<QString, ThreadUse> use;
    const QDir threads(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(threads.filePath(thread + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = schedstat.readAll().trimmed().split(' ');
        use.insert(thread, { fields.value(0).toLongLong(), fields.value(2).toLongLong() });
    }
    return use;
}

// What the threads used between two readings; a thread that ended in between is left out.
ThreadUse useBetween(const QHash<QString, ThreadUse>& before, const QHash<QString, ThreadUse>& after)
{
    ThreadUse total;
    for (auto thread = after.cbegin(); thread != after.cend(); ++thread) {
        const ThreadUse earlier = before.value(thread.key());
        total.nanoseconds += thread.value().nanoseconds - earlier.nanoseconds;
        total.runs += thread.value().runs - earlier.runs;
    }
    return total;
}

// A quiet stretch's cost: processor seconds and wake-ups per wall second.
struct IdleCost {
    double cpu = 0;
    double wakeups = 0;
};

// A virtual display, a session bus and the program on them, over the benchmark's private home.
struct Desktop {
    QTemporaryDir root;
    OwnProcess display;
    OwnProcess bus;
    OwnProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<test::AccessibleWindowDriver> window;

    Desktop()
    {
        for (const char* folder : { "cache", "runtime" })
            QDir().mkpath(root.filePath(QLatin1String(folder)));
        QFile::setPermissions(
            root.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        startDisplay();
        startBus();
        // The accessibility bus must be up before the program starts, or the program never joins it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
        const QString accessibility = test::AccessibleWindowDriver::startBus();
        if (accessibility.isEmpty())
            throw std::runtime_error("no accessibility bus");
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        app.process.setProcessEnvironment(environment);
        app.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.process.setStandardOutputFile(QProcess::nullDevice());
        app.process.start(QStringLiteral(TARNWICK_BINARY), {});
        if (!app.process.waitForStarted(10000))
            throw std::runtime_error("tarnwick did not start");
        window = std::make_unique<test::AccessibleWindowDriver>(accessibility, app.process.processId());
        if (!QTest::qWaitFor([&] { return window->isReachable(); }, 60000))
            throw std::runtime_error("the window did not come up on the accessibility bus");
    }

    void startDisplay()
    {
        display.process.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        if (!display.process.waitForReadyRead(20000))
            throw std::runtime_error("Xvfb did not start");
        const QString number = QString::fromLatin1(display.process.readLine()).trimmed();
        environment.insert(QStringLiteral("DISPLAY"), u':' + number);
        qputenv("DISPLAY", (u':' + number).toLatin1());
    }

    void startBus()
    {
        bus.process.setProcessEnvironment(environment);
        bus.process.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        if (!bus.process.waitForReadyRead(20000))
            throw std::runtime_error("dbus-daemon did not start");
        environment.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.process.readLine()).trimmed());
    }

    // Processor seconds and wake-ups per wall second over a quiet stretch after settling.
    IdleCost idleCost()
    {
        // The pointer leaves the window, so that nothing is hovered.
        QProcess::execute(
            QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QStringLiteral("1270"), QStringLiteral("790") });
        QTest::qWait(settleMs);
        const qint64 pid = app.process.processId();
        QElapsedTimer wall;
        wall.start();
        const QHash<QString, ThreadUse> before = threadUse(pid);
        QTest::qWait(measureMs);
        const ThreadUse used = useBetween(before, threadUse(pid));
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        return { double(used.nanoseconds) / 1e9 / seconds, double(used.runs) / seconds };
    }

    static bool windowShown()
    {
        return QProcess::execute(QStringLiteral("xdotool"),
                   { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                       QStringLiteral("^Tarnwick$") })
            == 0;
    }

    // A second launch of the program, which hands its request to the running one and exits.
    void launchAgain()
    {
        QProcess launch;
        launch.setProcessEnvironment(environment);
        launch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launch.start(QStringLiteral(TARNWICK_BINARY), {});
        launch.waitForFinished(30000);
    }

    void closeWindow()
    {
        QProcess::execute(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Tarnwick$"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                QStringLiteral("key"), QStringLiteral("ctrl+w") });
    }
};

void idleWindow(benchmark::State& state)
{
    Desktop desktop;
    const qint64 pid = desktop.app.process.processId();
    for (auto _ : state) {
        for (const char* screen : { "Backup", "Activity", "Scheduler", "Restore", "Settings" }) {
            if (!QTest::qWaitFor([&] { return desktop.window->click(QString::fromLatin1(screen)); }, 30000)) {
                state.SkipWithError((std::string("cannot open ") + screen).c_str());
                return;
            }
            const IdleCost cost = desktop.idleCost();
            state.counters[std::string("cpu_") + screen] = cost.cpu;
            state.counters[std::string("wakeups_") + screen] = cost.wakeups;
        }
        state.counters["rss_open_MiB"] = double(bench::processStatusKiB(QByteArray::number(pid), "VmRSS:")) / 1024.0;
        desktop.closeWindow();
        if (!QTest::qWaitFor([&] { return !desktop.windowShown(); }, 20000)) {
            state.SkipWithError("the window did not close");
            return;
        }
        const IdleCost closed = desktop.idleCost();
        state.counters["cpu_closed"] = closed.cpu;
        state.counters["wakeups_closed"] = closed.wakeups;
        state.counters["rss_closed_MiB"] = double(bench::processStatusKiB(QByteArray::number(pid), "VmRSS:")) / 1024.0;
        // Most of the resident memory is clean library pages (the GL driver's among them) that other processes share
        // and the kernel may drop: the proportional share and the process's own written pages say what it costs.
        const QString rollup = QStringLiteral("smaps_rollup");
        state.counters["pss_closed_MiB"]
            = double(bench::processStatusKiB(QByteArray::number(pid), "Pss:", rollup)) / 1024.0;
        state.counters["private_dirty_closed_MiB"]
            = double(bench::processStatusKiB(QByteArray::number(pid), "Private_Dirty:", rollup)) / 1024.0;
        // A second launch brings the window back, drawn afresh.
        desktop.launchAgain();
        if (!QTest::qWaitFor([&] { return desktop.windowShown(); }, 30000)) {
            state.SkipWithError("the window did not open again");
            return;
        }
    }
}

} // namespace

BENCHMARK(idleWindow)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
