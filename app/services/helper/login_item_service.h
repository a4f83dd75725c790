#pragma once

#include "core/error.h"

#include <QList>
#include <QString>

#include <chrono>

namespace tarnwick {

class LoginItemError : public Error {
public:
    static constexpr auto domainName = "LoginItem";
    enum Code { notFound = 1, writeFailed = 2, removeFailed = 3 };

    LoginItemError(Code code, QString description)
        : Error(QString::fromLatin1(domainName), code, std::move(description))
    {
    }
};

// A program started at login through an XDG autostart entry ("$XDG_CONFIG_HOME/autostart/<id>.desktop").
// Registered means the entry exists and is not hidden or disabled. Registering also starts the program when it is
// not running; unregistering stops it and returns once it has exited, so that registering right afterwards starts
// a new copy rather than finding the old one on its way out.
class LoginItemService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    // How long a stopping program may take after SIGTERM before it is killed.
    static constexpr std::chrono::milliseconds defaultStopTimeout { 5000 };

    LoginItemService(QString identifier, QString executablePath, QString displayName);

    // The service for a bundle identifier: the helper ("tarnwick-helper" next to this program); any other
    // identifier names no program.
    static LoginItemService forIdentifier(const QString& identifier);

    const QString& identifier() const { return m_identifier; }
    const QString& executablePath() const { return m_executablePath; }
    QString autostartFile() const;

    Status status() const;
    // Both throw LoginItemError. Unregistering blocks until the running copies have exited: up to the stop
    // timeout after SIGTERM, then briefly after SIGKILL.
    void registerService() const;
    void unregisterService() const;
    // Registers or unregisters; false instead of a LoginItemError.
    bool setRegistered(bool enabled) const;

    // Processes of this user running the program, by their executable.
    QList<qint64> runningInstances() const;

    void setStopTimeout(std::chrono::milliseconds timeout) { m_stopTimeout = timeout; }

private:
    bool executableExists() const;
    // Sends `signal` to each of `pids` and waits up to `timeout` for them to exit; answers those still running.
    QList<qint64> signalAndWait(const QList<qint64>& pids, int signal, std::chrono::milliseconds timeout) const;

    QString m_identifier;
    QString m_executablePath;
    QString m_displayName;
    std::chrono::milliseconds m_stopTimeout = defaultStopTimeout;
};

} // namespace tarnwick
