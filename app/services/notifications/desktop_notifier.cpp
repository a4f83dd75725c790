#include "app/services/notifications/desktop_notifier.h"

#include "app/services/app_exception_barrier.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tarnwick {

namespace {
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

bool meansNoService(const QDBusError& error)
{
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::NoServer
        || error.type() == QDBusError::Disconnected;
}

// Completions run from the event loop, where an exception of theirs would end the process.
void complete(const DesktopNotifier::Completion& completion, std::optional<QString> error)
{
    if (completion) {
        AppExceptionBarrier::run(
            u"[DesktopNotifier]", u"Notification completion", [&] { completion(std::move(error)); });
    }
}
} // namespace

DesktopNotifier& DesktopNotifier::shared()
{
    static DesktopNotifier* instance = [] {
        auto* notifier
            = new DesktopNotifier(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.Notifications"));
        if (QCoreApplication* app = QCoreApplication::instance(); app && notifier->thread() != app->thread())
            notifier->moveToThread(app->thread());
        return notifier;
    }();
    return *instance;
}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QString service, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_service(std::move(service))
{
}

void DesktopNotifier::setFallbackPresenter(FallbackPresenter presenter)
{
    QMetaObject::invokeMethod(
        this, [this, presenter = std::move(presenter)]() mutable { m_fallback = std::move(presenter); },
        Qt::AutoConnection);
}

void DesktopNotifier::notify(
    const QString& identifier, const QString& title, const QString& body, Completion completion)
{
    QMetaObject::invokeMethod(
        this,
        [this, identifier, title, body, completion = std::move(completion)] {
            deliver(identifier, title, body, completion);
        },
        Qt::AutoConnection);
}

void DesktopNotifier::deliver(
    const QString& identifier, const QString& title, const QString& body, const Completion& completion)
{
    if (!m_bus.isConnected()) {
        deliverWithoutService(title, body, QStringLiteral("no D-Bus session bus"), completion);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, notificationsPath, notificationsInterface, QStringLiteral("Notify"));
    // The desktop's usual notification sound stands in for the default sound.
    const QVariantMap hints { { QStringLiteral("desktop-entry"), QStringLiteral("tarnwick") },
        { QStringLiteral("sound-name"), QStringLiteral("message-new-instant") } };
    call << QStringLiteral("Tarnwick") << m_shownIds.value(identifier, 0u) << QStringLiteral("tarnwick") << title
         << body << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, identifier, title, body, completion](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (reply.isError()) {
                if (meansNoService(reply.error()))
                    deliverWithoutService(title, body, reply.error().message(), completion);
                else
                    complete(completion, reply.error().message());
                return;
            }
            m_shownIds.insert(identifier, reply.value());
            complete(completion, std::nullopt);
        });
}

void DesktopNotifier::deliverWithoutService(
    const QString& title, const QString& body, const QString& reason, const Completion& completion)
{
    bool shown = false;
    if (m_fallback) {
        AppExceptionBarrier::run(u"[DesktopNotifier]", u"Fallback presenter", [&] { shown = m_fallback(title, body); });
    }
    if (shown) {
        complete(completion, std::nullopt);
        return;
    }
    complete(completion, QStringLiteral("no notification service (") + reason + u')');
}

} // namespace tarnwick
