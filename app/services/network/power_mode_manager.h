#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

namespace tarnwick {

// Whether the computer runs on mains or on battery (UPower's OnBattery on the system bus), published with the work
// priority that suits it. Without UPower the computer counts as on mains.
class PowerModeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOnACPower READ isOnACPower NOTIFY isOnACPowerChanged)
    Q_PROPERTY(WorkPriority currentQoS READ currentQoS NOTIFY currentQoSChanged)
public:
    enum class WorkPriority { utility, background };
    Q_ENUM(WorkPriority)

    static PowerModeManager& shared();

    bool isOnACPower() const { return m_isOnACPower; }
    WorkPriority currentQoS() const { return m_currentQoS; }

    // Tests build their own manager on `bus`, asking `upowerService`.
    PowerModeManager(QDBusConnection bus, QString upowerService, QObject* parent = nullptr);

    // Asks UPower again; the answer is published when it arrives.
    void refreshPowerState();

    // Publishes one power state: first isOnACPower, then currentQoS, each announced even when unchanged.
    void applyPowerState(bool onACPower);

Q_SIGNALS:
    void isOnACPowerChanged();
    void currentQoSChanged();

private Q_SLOTS:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void startObservingPowerSource();

    QDBusConnection m_bus;
    QString m_upowerService;
    bool m_isOnACPower = true;
    WorkPriority m_currentQoS = WorkPriority::utility;
};

} // namespace tarnwick
