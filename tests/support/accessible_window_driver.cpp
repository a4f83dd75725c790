#include "tests/support/accessible_window_driver.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QUuid>
#include <QVariant>

#include <vector>

namespace tarnwick::test {

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
// Bit of the AT-SPI state set: on screen, within a shown window.
constexpr int showingState = 25;
// Extents relative to the screen, not the window.
constexpr uint screenCoordinates = 0;
// Deeper than any window of ours; a bound in case a tree loops.
constexpr int maximumDepth = 64;

QVariant firstArgument(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst();
}

} // namespace

// The elements of an AT-SPI list of references: (bus name, object path) pairs.
std::vector<AccessibleWindowDriver::Node> AccessibleWindowDriver::nodesIn(const QVariant& references)
{
    const QDBusArgument list = references.value<QDBusArgument>();
    std::vector<Node> nodes;
    if (list.currentType() != QDBusArgument::ArrayType)
        return nodes;
    list.beginArray();
    while (!list.atEnd()) {
        Node node;
        QDBusObjectPath path;
        list.beginStructure();
        list >> node.service >> path;
        list.endStructure();
        node.path = path.path();
        nodes.push_back(node);
    }
    list.endArray();
    return nodes;
}

QString AccessibleWindowDriver::startBus()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
        QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    return firstArgument(QDBusConnection::sessionBus().call(call, QDBus::Block, 20000)).toString();
}

AccessibleWindowDriver::AccessibleWindowDriver(const QString& busAddress, qint64 pid)
    : m_bus(QDBusConnection::connectToBus(busAddress, QUuid::createUuid().toString()))
    , m_pid(pid)
{
}

AccessibleWindowDriver::~AccessibleWindowDriver()
{
    QDBusConnection::disconnectFromBus(m_bus.name());
}

bool AccessibleWindowDriver::isReachable()
{
    return application().has_value();
}

std::optional<AccessibleWindowDriver::Node> AccessibleWindowDriver::application()
{
    const QDBusMessage children = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
        QStringLiteral("/org/a11y/atspi/accessible/root"), accessibleInterface, QStringLiteral("GetChildren"));
    const std::vector<Node> applications = nodesIn(firstArgument(m_bus.call(children)));
    for (const Node& node : applications) {
        QDBusMessage owner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("GetConnectionUnixProcessID"));
        owner << node.service;
        if (firstArgument(m_bus.call(owner)).toLongLong() == m_pid)
            return node;
    }
    return std::nullopt;
}

std::optional<AccessibleWindowDriver::Node> AccessibleWindowDriver::findShown(
    const Node& from, const QString& name, int depth)
{
    const auto call = [&](const Node& node, const QString& interface, const QString& method) {
        return m_bus.call(QDBusMessage::createMethodCall(node.service, node.path, interface, method));
    };
    const std::vector<Node> children
        = nodesIn(firstArgument(call(from, accessibleInterface, QStringLiteral("GetChildren"))));
    for (const Node& child : children) {
        const QList<uint> state
            = qdbus_cast<QList<uint>>(firstArgument(call(child, accessibleInterface, QStringLiteral("GetState"))));
        const bool shown = state.size() > 0 && (state.constFirst() & (1u << showingState)) != 0;
        if (!shown)
            continue;
        QDBusMessage property = QDBusMessage::createMethodCall(
            child.service, child.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        property << accessibleInterface << QStringLiteral("Name");
        if (firstArgument(m_bus.call(property)).value<QDBusVariant>().variant().toString() == name)
            return child;
        if (depth < maximumDepth) {
            if (std::optional<Node> found = findShown(child, name, depth + 1))
                return found;
        }
    }
    return std::nullopt;
}

bool AccessibleWindowDriver::click(const QString& name)
{
    const std::optional<Node> app = application();
    const std::optional<Node> control = app ? findShown(*app, name, 0) : std::nullopt;
    if (!control)
        return false;
    QDBusMessage extents = QDBusMessage::createMethodCall(
        control->service, control->path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"));
    extents << uint(screenCoordinates);
    const QDBusArgument box = firstArgument(m_bus.call(extents)).value<QDBusArgument>();
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    if (width <= 0 || height <= 0)
        return false;
    // A real click of the pointer, in the middle of the control, as the user makes it.
    return QProcess::execute(QStringLiteral("xdotool"),
               { QStringLiteral("mousemove"), QString::number(x + width / 2), QString::number(y + height / 2),
                   QStringLiteral("click"), QStringLiteral("1") })
        == 0;
}

bool AccessibleWindowDriver::shows(const QString& name)
{
    const std::optional<Node> app = application();
    return app && findShown(*app, name, 0).has_value();
}

} // namespace tarnwick::test
