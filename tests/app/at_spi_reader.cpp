#include "at_spi_reader.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QUuid>

Q_DECLARE_METATYPE(tarnwick::test::AtSpiObject)

namespace tarnwick::test {

QDBusArgument& operator<<(QDBusArgument& argument, const AtSpiObject& object)
{
    argument.beginStructure();
    argument << object.service << object.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AtSpiObject& object)
{
    argument.beginStructure();
    argument >> object.service >> object.path;
    argument.endStructure();
    return argument;
}

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
// AT-SPI's state "showing": the object is on screen (its bit in the first word of the state set).
constexpr quint32 showingState = 1U << 25;
// Deeper than any window of the application nests its objects.
constexpr int deepestLevel = 60;

QDBusMessage call(const QDBusConnection& bus, const AtSpiObject& object, const QString& interface,
    const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path.path(), interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000);
}

QVariant property(const QDBusConnection& bus, const AtSpiObject& object, const QString& name)
{
    const QDBusMessage answer = call(bus, object, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"), { accessibleInterface, name });
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(answer.arguments().first()).variant();
}

} // namespace

std::optional<QString> AtSpiReader::startBus(const QString& home, const QString& runtimeDir)
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return std::nullopt;
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage environment = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("UpdateActivationEnvironment"));
    environment << QVariant::fromValue(
        QMap<QString, QString> { { QStringLiteral("HOME"), home }, { QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir } });
    session.call(environment);
    const QDBusReply<QString> address = session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
        QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (!address.isValid() || address.value().isEmpty())
        return std::nullopt;
    return address.value();
}

AtSpiReader::AtSpiReader(const QString& busAddress)
    : m_connectionName(QStringLiteral("at-spi-reader-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
    qDBusRegisterMetaType<AtSpiObject>();
    qDBusRegisterMetaType<QList<AtSpiObject>>();
}

AtSpiReader::~AtSpiReader()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QList<AtSpiObject> AtSpiReader::children(const AtSpiObject& object) const
{
    const QDBusMessage answer = call(m_bus, object, accessibleInterface, QStringLiteral("GetChildren"));
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {};
    QList<AtSpiObject> objects;
    answer.arguments().first().value<QDBusArgument>() >> objects;
    return objects;
}

AtSpiReading AtSpiReader::reading(const AtSpiObject& object) const
{
    AtSpiReading reading { object, {}, property(m_bus, object, QStringLiteral("Name")).toString(), false };
    const QDBusMessage role = call(m_bus, object, accessibleInterface, QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        reading.role = role.arguments().first().toString();
    const QDBusMessage state = call(m_bus, object, accessibleInterface, QStringLiteral("GetState"));
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
        QList<quint32> words;
        state.arguments().first().value<QDBusArgument>() >> words;
        reading.showing = !words.isEmpty() && (words.first() & showingState) != 0;
    }
    return reading;
}

std::optional<AtSpiObject> AtSpiReader::application(const QString& name) const
{
    const AtSpiObject desktop { QStringLiteral("org.a11y.atspi.Registry"),
        QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root")) };
    for (const AtSpiObject& candidate : children(desktop)) {
        if (property(m_bus, candidate, QStringLiteral("Name")).toString() == name && !children(candidate).isEmpty())
            return candidate;
    }
    return std::nullopt;
}

void AtSpiReader::readBelow(const AtSpiObject& object, QList<AtSpiReading>& readings, int depth) const
{
    if (depth > deepestLevel)
        return;
    for (const AtSpiObject& child : children(object)) {
        readings.append(reading(child));
        readBelow(child, readings, depth + 1);
    }
}

QList<AtSpiReading> AtSpiReader::read(const AtSpiObject& root) const
{
    QList<AtSpiReading> readings;
    readBelow(root, readings, 0);
    return readings;
}

bool AtSpiReader::press(const AtSpiObject& object) const
{
    const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
    const QDBusMessage actions = call(m_bus, object, actionInterface, QStringLiteral("GetActions"));
    if (actions.type() != QDBusMessage::ReplyMessage || actions.arguments().isEmpty())
        return false;
    // Each action is (localized name, description, key binding); Qt names the press action "Press".
    const QDBusArgument list = actions.arguments().first().value<QDBusArgument>();
    int index = 0;
    int pressIndex = -1;
    list.beginArray();
    while (!list.atEnd()) {
        QString localizedName;
        QString description;
        QString keyBinding;
        list.beginStructure();
        list >> localizedName >> description >> keyBinding;
        list.endStructure();
        if (localizedName == QLatin1String("Press") && pressIndex < 0)
            pressIndex = index;
        ++index;
    }
    list.endArray();
    if (pressIndex < 0)
        return false;
    const QDBusMessage done = call(m_bus, object, actionInterface, QStringLiteral("DoAction"), { pressIndex });
    return done.type() == QDBusMessage::ReplyMessage && !done.arguments().isEmpty()
        && done.arguments().first().toBool();
}

} // namespace tarnwick::test
