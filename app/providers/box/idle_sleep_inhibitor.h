#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

// Keeps the computer from going to sleep when idle while long uploads run: logind's Inhibit("idle") on the system
// bus, held as long as at least one hold exists and released (its descriptor closed) when the last one ends.
// Without a system bus or logind nothing happens. Lives on the thread that created it (the main thread for
// shared()); holds are taken and dropped there.
class IdleSleepInhibitor : public QObject {
    Q_OBJECT
public:
    // Ends its share of the inhibition when destroyed.
    class Hold {
    public:
        explicit Hold(IdleSleepInhibitor& inhibitor);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        IdleSleepInhibitor& m_inhibitor;
    };

    static constexpr auto loginService = "org.freedesktop.login1";
    static constexpr auto loginPath = "/org/freedesktop/login1";
    static constexpr auto loginInterface = "org.freedesktop.login1.Manager";

    // `service` names the logind service on `bus` (tests point it at a stand-in on the session bus).
    IdleSleepInhibitor(QDBusConnection bus, QString why, QString service = QString::fromLatin1(loginService));

    // The system bus, with the reason "Tarnwick Box upload", unless a test replaced it.
    static IdleSleepInhibitor& shared();
    static void setSharedForTesting(IdleSleepInhibitor* inhibitor);

    void acquire();
    void release();

    // Whether logind's descriptor is held now.
    bool isInhibiting() const { return m_descriptor.has_value(); }
    int holdCount() const { return m_holds; }

private:
    void requestInhibition();

    QDBusConnection m_bus;
    QString m_why;
    QString m_service;
    int m_holds = 0;
    bool m_requesting = false;
    std::optional<QDBusUnixFileDescriptor> m_descriptor;
};

} // namespace tarnwick
