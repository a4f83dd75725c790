// The schedule model's installation: applying a mode, installing and removing the schedule, the status refresh, the
// catch-up switch and the two auto-apply pipelines.

#include "app/schedule/scheduler_view_model.h"

#include "app/schedule/debouncer.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/helper/login_item_controller.h"
#include "app/services/helper/login_item_managing.h"
#include "core/error.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/backup_folder_selection.h"

#include <QCoroFuture>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[Scheduler]");

struct LegacyAgentRemoval {
    std::function<std::optional<QString>()> legacyPlistURL;
    std::function<void()> removeLegacyLaunchAgent;
    bool onlyWhenPresent;

    // None when the agent is gone, else the error's text.
    std::optional<QString> operator()() const
    {
        try {
            if (!onlyWhenPresent || legacyPlistURL())
                removeLegacyLaunchAgent();
            return std::nullopt;
        } catch (...) {
            return describeCurrentException();
        }
    }
};

// The outcome is not looked at: the next status refresh shows the login item as it is.
QCoro::Task<void> switchLoginItem(QPointer<LoginItemController> controller, bool enabled)
{
    if (!controller)
        co_return;
    QCoro::Task<bool> switching = controller->setEnabled(enabled);
    co_await std::move(switching);
}

} // namespace

void SchedulerViewModel::setIsInstalled(bool installed)
{
    if (installed == m_isInstalled)
        return;
    m_isInstalled = installed;
    Q_EMIT isInstalledChanged();
}

void SchedulerViewModel::setStatusMessage(const QString& message)
{
    if (message == m_statusMessage)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}

void SchedulerViewModel::setHasBackups(bool hasBackups)
{
    if (hasBackups == m_hasBackups)
        return;
    m_hasBackups = hasBackups;
    Q_EMIT hasBackupsChanged();
}

void SchedulerViewModel::setAutoActionInProgress(bool inProgress)
{
    if (inProgress == m_autoActionInProgress)
        return;
    m_autoActionInProgress = inProgress;
    Q_EMIT autoActionInProgressChanged();
}

void SchedulerViewModel::setLoginItemEnabled(bool enabled)
{
    if (m_loginItemController) {
        AppExceptionBarrier::detach(
            switchLoginItem(m_loginItemController.get(), enabled), tag, QStringLiteral("login item"));
        return;
    }
    m_services.setLoginItemRegistered(enabled);
}

void SchedulerViewModel::applySchedule()
{
    saveSettings();
    m_services.notifyHelperScheduleChanged();
    if (m_autoActionInProgress)
        return;
    setAutoActionInProgress(true);
    if (m_selectedMode == SchedulerMode::custom)
        setCustomMinutesInput(m_customMinutes);

    if (m_selectedMode == SchedulerMode::onDemand) {
        m_services.showToast(QStringLiteral("Frequency changed to ") + rawValue(m_selectedMode), true, 2.5);
        setRunAtLoad(false);
        setLoginItemEnabled(false);
        setStatusMessage(QStringLiteral("Uninstalling..."));
        startRemoval();
        return;
    }

    InstallForm form;
    if (m_selectedMode == SchedulerMode::daily || m_selectedMode == SchedulerMode::weekly) {
        form = calendarForm();
    } else if (const std::optional<qint64> interval = intervalSeconds()) {
        form = *interval;
    } else {
        // A custom count the helper cannot run: nothing is registered or reported as installed, and the screen
        // shows why instead of a schedule that never comes.
        setIsInstalled(false);
        setStatusMessage(unusableCustomIntervalText);
        m_services.log(tag + QStringLiteral(" install skipped: the custom interval \"") + m_customMinutes
            + QStringLiteral("\" is no whole number of at least 1."));
        setAutoActionInProgress(false);
        return;
    }
    m_services.showToast(QStringLiteral("Frequency changed to ") + rawValue(m_selectedMode), true, 2.5);
    saveSettings();
    install(form);
}

QCoro::Task<std::optional<QString>> SchedulerViewModel::removeLegacyAgentOffMainThread(bool onlyWhenPresent)
{
    const LegacyAgentRemoval removal { m_services.legacyPlistURL, m_services.removeLegacyLaunchAgent, onlyWhenPresent };
    QFuture<std::optional<QString>> removed = QtConcurrent::run(removal);
    co_return co_await removed;
}

void SchedulerViewModel::startRemoval()
{
    AppExceptionBarrier::detach(runRemoval(), tag, QStringLiteral("uninstall"));
}

QCoro::Task<void> SchedulerViewModel::runRemoval()
{
    QPointer<SchedulerViewModel> self(this);
    const std::optional<QString> failure = co_await removeLegacyAgentOffMainThread(false);
    if (!self)
        co_return;
    if (failure) {
        setStatusMessage(QStringLiteral("Uninstall failed: ") + *failure);
        setAutoActionInProgress(false);
        co_return;
    }
    m_services.log(QStringLiteral("[SchedulerAgentOrchestrator] Scheduling disabled."));
    setIsInstalled(false);
    setStatusMessage(QStringLiteral("Uninstalled."));
    m_services.log(QStringLiteral("[Scheduler] uninstall succeeded. Legacy cleanup performed."));
    m_services.notifyHelperScheduleChanged();
    setAutoActionInProgress(false);
}

void SchedulerViewModel::install(const InstallForm& form)
{
    setStatusMessage(QStringLiteral("Installing..."));
    AppExceptionBarrier::detach(runInstall(form), tag, QStringLiteral("install"));
}

QString SchedulerViewModel::successText(const InstallForm& form)
{
    if (const qint64* interval = std::get_if<qint64>(&form))
        return QStringLiteral("Installed (interval = ") + QString::number(*interval) + QStringLiteral(" sec).");
    return QStringLiteral("Installed (calendar = ") + describe(std::get<CalendarForm>(form)) + QStringLiteral(").");
}

QCoro::Task<void> SchedulerViewModel::runInstall(InstallForm form)
{
    QPointer<SchedulerViewModel> self(this);
    const std::optional<QString> failure = co_await removeLegacyAgentOffMainThread(true);
    if (!self)
        co_return;
    if (failure) {
        setStatusMessage(QStringLiteral("Install failed: ") + *failure);
        setAutoActionInProgress(false);
        co_return;
    }
    m_services.log(QStringLiteral("[LaunchAgentManager] Validated modern scheduler (no legacy plist)."));
    // The helper runs the schedule only while it is registered: no registration, no installed schedule.
    QCoro::Task<bool> registering = loginItemController().setEnabled(true);
    const bool registered = co_await std::move(registering);
    if (!self)
        co_return;
    if (!registered) {
        setIsInstalled(false);
        setStatusMessage(helperNotRegisteredText);
        setAutoActionInProgress(false);
        co_return;
    }
    m_services.log(QStringLiteral("[SchedulerAgentOrchestrator] Scheduling enabled."));
    setIsInstalled(true);
    setStatusMessage(successText(form));
    m_services.log(QStringLiteral("[Scheduler] install succeeded. Helper configured."));
    m_services.notifyHelperScheduleChanged();
    setAutoActionInProgress(false);
}

void SchedulerViewModel::refreshStatus()
{
    if (m_previewMode || m_autoActionInProgress)
        return;
    AppExceptionBarrier::detach(runRefresh(), tag, QStringLiteral("status refresh"));
}

LoginItemController& SchedulerViewModel::loginItemController()
{
    if (!m_loginItemController)
        m_loginItemController = std::make_unique<LoginItemController>(m_services.makeLoginItemManager());
    return *m_loginItemController;
}

QCoro::Task<void> SchedulerViewModel::runRefresh()
{
    QPointer<SchedulerViewModel> self(this);
    co_await loginItemController().refresh();
    if (!self)
        co_return;
    // A custom count the helper never runs is no installed schedule, whatever the login item says.
    setIsInstalled(m_loginItemController->isRegistered() && !isCustomIntervalUnusable());
    setHasBackups(hasBackupFolders(m_services.defaults()));
}

void SchedulerViewModel::handleUserDefaultsChange()
{
    // Saving writes several keys at once; one refresh after them is enough.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        refreshStatus();
    });
}

void SchedulerViewModel::catchUpChanged()
{
    saveSettings();
    m_services.notifyHelperScheduleChanged();
    m_services.log(QStringLiteral("[Scheduler] 'Catch Up' preference updated to ")
        + (m_runAtLoad ? QStringLiteral("true") : QStringLiteral("false")) + u'.');
}

void SchedulerViewModel::setupCustomIntervalAutoApply()
{
    QPointer<SchedulerViewModel> self(this);
    m_customIntervalAutoApply = m_services.makeDebouncer([self] {
        if (self)
            self->applyCustomIntervalChange();
    });
}

void SchedulerViewModel::setupTimeAutoApply()
{
    QPointer<SchedulerViewModel> self(this);
    m_timeAutoApply = m_services.makeDebouncer([self] {
        if (self)
            self->applyTimeChange();
    });
}

void SchedulerViewModel::applyCustomIntervalChange()
{
    const std::optional<qint64> interval = intervalSeconds(m_customMinutesInput);
    if (!interval) {
        saveSettings();
        return;
    }
    setCustomMinutes(m_customMinutesInput);
    saveSettings();
    install(*interval);
}

void SchedulerViewModel::applyTimeChange()
{
    if (m_selectedMode != SchedulerMode::daily && m_selectedMode != SchedulerMode::weekly)
        return;
    saveSettings();
    m_services.notifyHelperScheduleChanged();
    install(calendarForm());
}

bool SchedulerViewModel::hasBackupFolders(const SharedDefaults& defaults)
{
    return BackupFolderSelection::activeVaultHasFolders(defaults);
}

} // namespace tarnwick
