#include "app/services/notifications/update_manager.h"

#include "app/services/app_exception_barrier.h"
#include "app/services/run_environment.h"

#include <QCoreApplication>
#include <QPointer>

namespace tarnwick {

UpdateManager& UpdateManager::shared()
{
    static UpdateManager* instance = [] {
        auto* manager = new UpdateManager(
            isRunningForPreviews() ? std::nullopt : std::optional<UpdateChecker>(UpdateChecker::forThisBuild()));
        if (QCoreApplication* app = QCoreApplication::instance(); app && manager->thread() != app->thread())
            manager->moveToThread(app->thread());
        return manager;
    }();
    return *instance;
}

UpdateManager::UpdateManager(std::optional<UpdateChecker> checker, QObject* parent)
    : QObject(parent)
    , m_checker(std::move(checker))
{
}

void UpdateManager::checkForUpdates()
{
    if (!m_checker)
        return;
    AppExceptionBarrier::detach(runCheck(), QStringLiteral("[UpdateManager]"), QStringLiteral("Update check"));
}

QCoro::Task<void> UpdateManager::runCheck()
{
    QPointer<UpdateManager> self(this);
    UpdateChecker checker = *m_checker;
    const UpdateCheckResult result = co_await checker.check();
    if (self)
        Q_EMIT self->updateCheckFinished(static_cast<int>(result.status), result.message, result.downloadURL);
}

} // namespace tarnwick
