#include "app/services/helper/default_login_item_manager.h"

#include "app/services/backup_constants.h"
#include "app/services/run_environment.h"
#include "core/platform/shared_defaults.h"

#include <QCoroFuture>
#include <QtConcurrent>

namespace tarnwick {

DefaultLoginItemManager::DefaultLoginItemManager(QString bundleIdentifier)
    : m_service(LoginItemService::forIdentifier(bundleIdentifier))
{
}

DefaultLoginItemManager::DefaultLoginItemManager(LoginItemService service)
    : m_service(std::move(service))
{
}

QCoro::Task<bool> DefaultLoginItemManager::isEnabled()
{
    if (isRunningForPreviews())
        co_return false;
    QFuture<bool> answer
        = QtConcurrent::run([service = m_service] { return service.status() == LoginItemService::Status::enabled; });
    const bool enabled = co_await answer;
    co_return enabled;
}

QCoro::Task<bool> DefaultLoginItemManager::setEnabled(bool enabled)
{
    QFuture<bool> change = QtConcurrent::run([service = m_service, enabled] { return service.setRegistered(enabled); });
    const bool succeeded = co_await change;
    if (succeeded)
        BackupConstants::sharedDefaults().setValue(launchAtLoginKey, enabled);
    co_return succeeded;
}

} // namespace tarnwick
