#include "core/platform/cross_process_notifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>

namespace tarnwick {

CrossProcessNotifier& CrossProcessNotifier::shared()
{
    static CrossProcessNotifier* instance = [] {
        auto* notifier = new CrossProcessNotifier();
        if (QCoreApplication* app = QCoreApplication::instance(); app && notifier->thread() != app->thread())
            notifier->moveToThread(app->thread());
        return notifier;
    }();
    return *instance;
}

CrossProcessNotifier::CrossProcessNotifier()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        m_usingBus = bus.connect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
            QString::fromLatin1(signalName), this, SLOT(onBusSignal(QString)));
    }
    if (!m_usingBus)
        qWarning("[CrossProcessNotifier] No D-Bus session bus; notifications reach this process only.");
}

void CrossProcessNotifier::post(const QString& name)
{
    if (m_usingBus) {
        QDBusMessage message = QDBusMessage::createSignal(
            QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName), QString::fromLatin1(signalName));
        message << name;
        if (QDBusConnection::sessionBus().send(message))
            return;
    }
    // Delivered later, as a bus signal would be.
    QMetaObject::invokeMethod(
        this, [this, name] { Q_EMIT posted(name); }, Qt::QueuedConnection);
}

QMetaObject::Connection CrossProcessNotifier::observe(
    const QString& name, QObject* context, std::function<void()> handler)
{
    return connect(
        this, &CrossProcessNotifier::posted, context, [name, handler = std::move(handler)](const QString& postedName) {
            if (postedName == name)
                handler();
        });
}

void CrossProcessNotifier::onBusSignal(const QString& name)
{
    Q_EMIT posted(name);
}

} // namespace tarnwick
