#include "app/services/network/wake_and_network_resume_handler.h"

#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "app/services/network/network_monitor.h"
#include "app/services/network/upload_session.h"
#include "app/services/run_environment.h"
#include "core/sleeper.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QNetworkInformation>
#include <QPointer>

namespace tarnwick {

namespace {

std::mutex resumerMutex;
std::function<void(bool)> auditJobResumer;

const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

WakeAndNetworkResumeHandler& WakeAndNetworkResumeHandler::shared()
{
    static WakeAndNetworkResumeHandler* instance = [] {
        auto* handler
            = new WakeAndNetworkResumeHandler(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.login1"));
        if (QCoreApplication* app = QCoreApplication::instance(); app && handler->thread() != app->thread())
            handler->moveToThread(app->thread());
        return handler;
    }();
    return *instance;
}

WakeAndNetworkResumeHandler::WakeAndNetworkResumeHandler(QDBusConnection bus, QString loginService, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_loginService(std::move(loginService))
{
}

void WakeAndNetworkResumeHandler::setAuditJobResumer(std::function<void(bool requireShellReady)> resumer)
{
    std::lock_guard guard(resumerMutex);
    auditJobResumer = std::move(resumer);
}

bool WakeAndNetworkResumeHandler::isMonitoring() const
{
    std::lock_guard guard(m_mutex);
    return m_isMonitoring;
}

void WakeAndNetworkResumeHandler::startMonitoring(const std::shared_ptr<UploadSession>& session)
{
    if (isRunningForPreviews())
        return;
    {
        std::lock_guard guard(m_mutex);
        m_session = session;
    }
    startMonitoring();
}

void WakeAndNetworkResumeHandler::startMonitoring()
{
    if (isRunningForPreviews())
        return;
    {
        std::lock_guard guard(m_mutex);
        if (m_isMonitoring)
            return;
        m_isMonitoring = true;
    }
    QMetaObject::invokeMethod(this, &WakeAndNetworkResumeHandler::startWatching, Qt::AutoConnection);
}

void WakeAndNetworkResumeHandler::startWatching()
{
    if (!m_bus.isConnected()
        || !m_bus.connect(m_loginService, loginPath, loginInterface, QStringLiteral("PrepareForSleep"), this,
            SLOT(onPrepareForSleep(bool)))) {
        AppLogger::log(QStringLiteral("[WakeAndNetworkResumeHandler] No system bus; wake from sleep is not watched."),
            LogLevel::Warn);
    }
    AppLogger::log(QStringLiteral("[WakeAndNetworkResumeHandler] Started monitoring for wake and network events."),
        LogLevel::Info);

    // The current path counts as the first update; without a reachability backend the network is taken as up.
    if (QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend()) {
        QNetworkInformation* information = QNetworkInformation::instance();
        connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                handleNetworkPath(NetworkMonitor::isUsable(reachability));
            });
        handleNetworkPath(NetworkMonitor::isUsable(information->reachability()));
    } else {
        handleNetworkPath(true);
    }
}

void WakeAndNetworkResumeHandler::onPrepareForSleep(bool starting)
{
    if (!starting)
        handleSystemWake();
}

void WakeAndNetworkResumeHandler::handleNetworkPath(bool satisfied)
{
    if (!satisfied)
        return;
    AppLogger::log(
        QStringLiteral("[WakeAndNetworkResumeHandler] Network satisfied. Attempting to resume suspended tasks."),
        LogLevel::Info);
    resumeAll();
}

void WakeAndNetworkResumeHandler::resumeAll()
{
    resumeSuspendedTasks();
    if (!isRunningUnitTests())
        QMetaObject::invokeMethod(this, &WakeAndNetworkResumeHandler::resumeAuditJob, Qt::QueuedConnection);
}

QCoro::Task<void> WakeAndNetworkResumeHandler::resumeAfterWake()
{
    QPointer<WakeAndNetworkResumeHandler> self(this);
    co_await Sleeper::shared().sleep(wakeDelay);
    if (self)
        self->resumeAll();
}

void WakeAndNetworkResumeHandler::handleSystemWake()
{
    AppLogger::log(
        QStringLiteral("[WakeAndNetworkResumeHandler] System woke up. Attempting to resume suspended tasks."),
        LogLevel::Info);
    AppExceptionBarrier::detach(
        resumeAfterWake(), QStringLiteral("[WakeAndNetworkResumeHandler]"), QStringLiteral("Resuming after wake"));
}

void WakeAndNetworkResumeHandler::resumeSuspendedTasks()
{
    std::shared_ptr<UploadSession> session;
    {
        std::lock_guard guard(m_mutex);
        session = m_session.lock();
    }
    if (!session)
        return;
    std::vector<std::shared_ptr<UploadSessionTask>> suspended;
    for (auto& task : session->allTasks()) {
        if (task && task->isSuspended())
            suspended.push_back(std::move(task));
    }
    if (suspended.empty()) {
        AppLogger::log(
            QStringLiteral("[WakeAndNetworkResumeHandler] No suspended tasks found to resume."), LogLevel::Debug);
        return;
    }
    AppLogger::log(QStringLiteral("[WakeAndNetworkResumeHandler] Found ") + QString::number(suspended.size())
            + QStringLiteral(" suspended tasks. Resuming..."),
        LogLevel::Info);
    // One task that cannot resume must not keep the others held.
    for (const auto& task : suspended)
        AppExceptionBarrier::run(
            u"[WakeAndNetworkResumeHandler]", u"Resuming a suspended task", [&task] { task->resume(); });
}

void WakeAndNetworkResumeHandler::resumeAuditJob()
{
    std::function<void(bool)> resumer;
    {
        std::lock_guard guard(resumerMutex);
        resumer = auditJobResumer;
    }
    if (resumer)
        AppExceptionBarrier::run(
            u"[WakeAndNetworkResumeHandler]", u"Resuming the audit job", [&resumer] { resumer(true); });
}

} // namespace tarnwick
