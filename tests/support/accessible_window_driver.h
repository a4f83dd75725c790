#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace tarnwick::test {

// Drives a running program's window as assistive technology does, through the accessibility bus (AT-SPI) of the
// session: finds controls by their accessible name, where they are on the screen, and clicks them. No GoogleTest, so
// benchmarks can use it too.
//
// The accessibility bus must be up before the program starts, or the program never joins it: call
// `AccessibleWindowDriver::startBus()` first, and start the program with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
class AccessibleWindowDriver {
public:
    // Starts (or finds) the session's accessibility bus; its address, or empty without one.
    static QString startBus();

    // The program with process id `pid`, on the bus at `busAddress`.
    AccessibleWindowDriver(const QString& busAddress, qint64 pid);
    ~AccessibleWindowDriver();
    AccessibleWindowDriver(const AccessibleWindowDriver&) = delete;
    AccessibleWindowDriver& operator=(const AccessibleWindowDriver&) = delete;

    // Whether the program has joined the bus.
    bool isReachable();
    // Clicks the middle of the shown control named `name` with the pointer (xdotool); false when none is shown.
    bool click(const QString& name);
    // Whether a shown element named `name` is in the program's tree.
    bool shows(const QString& name);

private:
    struct Node {
        QString service;
        QString path;
    };
    static std::vector<Node> nodesIn(const QVariant& references);
    std::optional<Node> application();
    std::optional<Node> findShown(const Node& from, const QString& name, int depth);

    QDBusConnection m_bus;
    qint64 m_pid;
};

} // namespace tarnwick::test
