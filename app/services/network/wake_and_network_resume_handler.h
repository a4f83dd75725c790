#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick {

class UploadSession;

// After the computer wakes (logind's PrepareForSleep(false), acted on 2 seconds later) and whenever the network
// becomes usable, resumes the held transfers of the Drive upload session and asks the audit report engine to go
// on with an interrupted job.
class WakeAndNetworkResumeHandler : public QObject {
    Q_OBJECT
public:
    static WakeAndNetworkResumeHandler& shared();

    static constexpr std::chrono::milliseconds wakeDelay { 2000 };

    // Remembers `session` (weakly; the newest replaces the previous) and starts watching on the first call.
    // Any thread.
    void startMonitoring(const std::shared_ptr<UploadSession>& session);
    // Starts watching on the first call, keeping whatever session was handed in. Any thread.
    void startMonitoring();

    // The audit report engine's resume entry, called on the main thread with `requireShellReady`.
    static void setAuditJobResumer(std::function<void(bool requireShellReady)> resumer);

    bool isMonitoring() const;

    // Tests build their own handler, listening for logind on `bus` under `loginService`.
    WakeAndNetworkResumeHandler(QDBusConnection bus, QString loginService, QObject* parent = nullptr);

public Q_SLOTS:
    void handleNetworkPath(bool satisfied);
    void handleSystemWake();

private Q_SLOTS:
    void onPrepareForSleep(bool starting);

private:
    void startWatching();
    void resumeAll();
    QCoro::Task<void> resumeAfterWake();
    void resumeSuspendedTasks();
    void resumeAuditJob();

    QDBusConnection m_bus;
    QString m_loginService;
    mutable std::mutex m_mutex;
    bool m_isMonitoring = false;
    std::weak_ptr<UploadSession> m_session;
};

} // namespace tarnwick
