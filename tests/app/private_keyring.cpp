#include "private_keyring.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace tarnwick::test {

namespace {

QDBusMessage call(const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"), interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

QDBusObjectPath defaultCollection()
{
    const QDBusMessage reply = call(
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"), { QStringLiteral("default") });
    return reply.arguments().value(0).value<QDBusObjectPath>();
}

} // namespace

bool PrivateKeyring::lock()
{
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
        { QVariant::fromValue(QList<QDBusObjectPath> { defaultCollection() }) });
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The Secret Service's own Unlock asks a person through a prompt, so the unlock goes through gnome-keyring's interface
// that takes the password.
bool PrivateKeyring::unlock()
{
    const QDBusMessage session = call(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
        { QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString())) });
    if (session.type() != QDBusMessage::ReplyMessage)
        return false;
    QDBusArgument password;
    password.beginStructure();
    password << session.arguments().value(1).value<QDBusObjectPath>() << QByteArray() << QByteArray("pw")
             << QStringLiteral("text/plain");
    password.endStructure();
    const QDBusMessage reply = call(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"),
        { QVariant::fromValue(defaultCollection()), QVariant::fromValue(password) });
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace tarnwick::test
