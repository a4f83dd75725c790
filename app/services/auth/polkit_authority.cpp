#include "app/services/auth/polkit_authority.h"

#include "app/services/app_logger.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMap>
#include <QVariantMap>

namespace tarnwick::polkit_detail {

// polkit's subject: (kind, details). This process is named by its unique name on the system bus.
struct Subject {
    QString kind;
    QVariantMap details;
};

static QDBusArgument& operator<<(QDBusArgument& argument, const Subject& subject)
{
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

static const QDBusArgument& operator>>(const QDBusArgument& argument, Subject& subject)
{
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

using Details = QMap<QString, QString>;

} // namespace tarnwick::polkit_detail

Q_DECLARE_METATYPE(tarnwick::polkit_detail::Subject)

namespace tarnwick {

namespace {

using polkit_detail::Details;
using polkit_detail::Subject;

constexpr auto service = "org.freedesktop.PolicyKit1";
constexpr auto path = "/org/freedesktop/PolicyKit1/Authority";
constexpr auto interface = "org.freedesktop.PolicyKit1.Authority";
constexpr quint32 allowUserInteraction = 1;
// The user may take a while to type a password; the bus's default of 25 s would cut the prompt short.
constexpr int callTimeoutMs = 10 * 60 * 1000;

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<Subject>();
        qDBusRegisterMetaType<Details>();
        return true;
    }();
    Q_UNUSED(registered);
}

PolkitAuthority::Answer readReply(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        AppLogger::log(
            QStringLiteral("[DeviceAuthenticator] polkit did not answer: ") + reply.errorName(), LogLevel::Warn);
        return PolkitAuthority::Answer::unavailable;
    }
    const QDBusArgument result = reply.arguments().first().value<QDBusArgument>();
    bool isAuthorized = false;
    bool isChallenge = false;
    Details details;
    result.beginStructure();
    result >> isAuthorized >> isChallenge >> details;
    result.endStructure();
    if (isAuthorized)
        return PolkitAuthority::Answer::authorized;
    // A challenge without an answer means no agent could ask the user.
    return isChallenge ? PolkitAuthority::Answer::unavailable : PolkitAuthority::Answer::notAuthorized;
}

} // namespace

QCoro::Task<PolkitAuthority::Answer> PolkitAuthority::checkAuthorization(QString actionID, QString message)
{
    registerTypes();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || bus.baseService().isEmpty())
        co_return Answer::unavailable;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
        QString::fromLatin1(interface), QStringLiteral("CheckAuthorization"));
    Subject subject { QStringLiteral("system-bus-name"), { { QStringLiteral("name"), bus.baseService() } } };
    Details details;
    if (!message.isEmpty())
        details.insert(QStringLiteral("polkit.message"), message);
    call << QVariant::fromValue(subject) << actionID << QVariant::fromValue(details)
         << QVariant::fromValue(allowUserInteraction) << QString();
    QDBusPendingCall pending = bus.asyncCall(call, callTimeoutMs);
    const QDBusMessage reply = co_await pending;
    co_return readReply(reply);
}

} // namespace tarnwick
