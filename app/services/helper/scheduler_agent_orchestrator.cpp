#include "app/services/helper/scheduler_agent_orchestrator.h"

#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "app/services/backup_constants.h"
#include "app/services/helper/default_login_item_manager.h"
#include "app/services/run_environment.h"
#include "core/menu_bar/menu_bar_ownership.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/shared_defaults.h"

namespace tarnwick {

SchedulerAgentOrchestrator& SchedulerAgentOrchestrator::shared()
{
    static SchedulerAgentOrchestrator* instance = new SchedulerAgentOrchestrator();
    return *instance;
}

void SchedulerAgentOrchestrator::setManagerFactoryForTesting(ManagerFactory factory)
{
    m_managerFactory = std::move(factory);
}

void SchedulerAgentOrchestrator::notifyHelperScheduleChanged()
{
    BackupConstants::sharedDefaults().synchronize();
    CrossProcessNotifier::shared().post(BackupConstants::schedulerPrefsChangedDarwin());
    AppLogger::log(QStringLiteral("[Scheduler] notified Helper to re-check schedule"), LogLevel::Info);
}

QCoro::Task<void> SchedulerAgentOrchestrator::refreshHelperAfterAppUpdate()
{
    if (isRunningForPreviews() || isRunningUnitTests())
        co_return;
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    const QString currentBuild
        = AppProperties::string(QString::fromLatin1(AppProperties::buildVersionKey)).value_or(QString());
    const QVariant stored = defaults.value(lastRefreshedBuildKey);
    const std::optional<QString> previousBuild
        = stored.typeId() == QMetaType::QString ? std::optional(stored.toString()) : std::nullopt;
    if (currentBuild.isEmpty() || currentBuild == previousBuild.value_or(QString()))
        co_return;

    // Recorded before anything else, so a failed restart is not retried for the same build.
    defaults.setValue(lastRefreshedBuildKey, currentBuild);
    if (!MenuBarOwnership::isSchedulerActive(defaults)) {
        AppLogger::log(QStringLiteral("[Scheduler] Main app build ") + currentBuild
                + QStringLiteral("; Helper login item unchanged (On-Demand)"),
            LogLevel::Info);
        co_return;
    }
    AppLogger::log(QStringLiteral("[Scheduler] Main app build ") + previousBuild.value_or(QStringLiteral("none"))
            + QStringLiteral(" → ") + currentBuild + QStringLiteral("; restarting Helper login item"),
        LogLevel::Info);

    std::unique_ptr<LoginItemManaging> manager = m_managerFactory
        ? m_managerFactory()
        : std::make_unique<DefaultLoginItemManager>(BackupConstants::helperAppBundleIdentifier());
    if (co_await manager->isEnabled())
        co_await manager->setEnabled(false);
    co_await manager->setEnabled(true);
    notifyHelperScheduleChanged();
}

} // namespace tarnwick
