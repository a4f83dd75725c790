#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace tarnwick {

// Payload-free notifications between the two programs, carried as a D-Bus signal on the session bus.
//
// Every process that observes a name is told when any process posts it, the poster included. Without a session bus
// the notifier says so once and delivers within this process only.
class CrossProcessNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr auto objectPath = "/com/quorvane/Tarnwick";
    static constexpr auto interfaceName = "com.quorvane.Tarnwick.Notify";
    static constexpr auto signalName = "Posted";

    static CrossProcessNotifier& shared();

    void post(const QString& name);

    // Calls `handler` on `context`'s thread each time `name` is posted; ends when `context` is destroyed or the
    // returned connection is disconnected. An exception from `handler` is logged and stops there.
    QMetaObject::Connection observe(const QString& name, QObject* context, std::function<void()> handler);

    bool isUsingBus() const { return m_usingBus; }

Q_SIGNALS:
    void posted(const QString& name);

private Q_SLOTS:
    void onBusSignal(const QString& name);

private:
    CrossProcessNotifier();
    bool m_usingBus = false;
};

} // namespace tarnwick
