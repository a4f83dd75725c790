/*
 * Keeps logind's idle inhibition alive for as long as the count of holds is above zero. Each Hold
 * calls acquire() when built and release() when destroyed. The first hold sends an asynchronous
 * Inhibit call over D-Bus, and the file descriptor in the reply is kept until the count drops back
 * to zero. shared() hands out one process-wide instance on the system bus unless
 * setSharedForTesting() installed a replacement.
 */
#include "app/providers/box/idle_sleep_inhibitor.h"

#include "app/services/app_logger.h"
#include "core/log_once.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tarnwick {

IdleSleepInhibitor::Hold::Hold(IdleSleepInhibitor& inhibitor)
    : m_inhibitor(inhibitor)
{
    m_inhibitor.acquire();
}

IdleSleepInhibitor::Hold::~Hold()
{
    m_inhibitor.release();
}

IdleSleepInhibitor::IdleSleepInhibitor(QDBusConnection bus, QString why, QString service)
    : m_bus(std::move(bus))
    , m_why(std::move(why))
    , m_service(std::move(service))
{
}

namespace {

// A non-null value makes shared() return this object instead of the lazily built system-bus
// instance.
IdleSleepInhibitor* replacement = nullptr;

} // namespace

IdleSleepInhibitor& IdleSleepInhibitor::shared()
{
    if (replacement)
        return *replacement;
    // Built on first use and never deleted by this code, so Holds taken on it stay valid for the
    // life of the process.
    static IdleSleepInhibitor* inhibitor
        = new IdleSleepInhibitor(QDBusConnection::systemBus(), QStringLiteral("Tarnwick Box upload"));
    return *inhibitor;
}

void IdleSleepInhibitor::setSharedForTesting(IdleSleepInhibitor* inhibitor)
{
    replacement = inhibitor;
}

void IdleSleepInhibitor::acquire()
{
    // Only the 0→1 step sends a request. Example: with no descriptor and nothing in flight, holds
    // go 0→1 and Inhibit is sent; a second acquire makes 2 and sends nothing. A re-acquire while
    // the call is still in flight also sends nothing, because that reply will serve it.
    if (++m_holds == 1 && !m_descriptor && !m_requesting)
        requestInhibition();
}

void IdleSleepInhibitor::release()
{
    // An unbalanced release is ignored, so the count never goes below zero.
    if (m_holds == 0)
        return;
    // Dropping the descriptor closes it, which ends the inhibition.
    if (--m_holds == 0)
        m_descriptor.reset();
}

void IdleSleepInhibitor::requestInhibition()
{
    // Without a connection no call is made and m_requesting stays false, so the next 0→1 acquire
    // tries again.
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, QString::fromLatin1(loginPath), QString::fromLatin1(loginInterface), QStringLiteral("Inhibit"));
    // These are logind's what, who, why and mode arguments: "idle" with mode "block".
    call << QStringLiteral("idle") << QStringLiteral("Tarnwick") << m_why << QStringLiteral("block");
    // Set before sending, so acquires that arrive before the reply do not send a second Inhibit.
    m_requesting = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        // deleteLater rather than delete, because the watcher is still inside its own finished
        // emission.
        finished->deleteLater();
        m_requesting = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        if (reply.isError()) {
            // The failure is logged only once per run under this key, however many uploads retry.
            if (LogOnce::first(QStringLiteral("IdleSleepInhibitor.unavailable")))
                AppLogger::log(QStringLiteral("[IdleSleepInhibitor] logind is not available; idle sleep is not held "
                                              "off during long uploads: ")
                        + reply.error().message(),
                    LogLevel::Info);
            return;
        }
        // The uploads may have ended while the call was on its way.
        if (m_holds > 0)
            m_descriptor = reply.value();
    });
}

} // namespace tarnwick
