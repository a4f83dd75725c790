#include "app/shell/app_shell.h"

#include "app/services/app_logger.h"
#include "app/services/notifications/app_notification_names.h"
#include "core/platform/notification_center.h"

#include <mutex>

namespace tarnwick {

namespace {
std::mutex shellLock;
bool shellReady = false;
} // namespace

void AppShell::markInitialShellReady()
{
    {
        std::lock_guard lock(shellLock);
        if (shellReady)
            return;
        shellReady = true;
    }
    AppLogger::log(QStringLiteral("[AppShell] initial UI shell ready"), LogLevel::Info);
    NotificationCenter::defaultCenter().post(AppNotificationNames::appInitialShellDidBecomeReady());
}

bool AppShell::initialShellReady()
{
    std::lock_guard lock(shellLock);
    return shellReady;
}

void AppShell::resetForTesting()
{
    std::lock_guard lock(shellLock);
    shellReady = false;
}

} // namespace tarnwick
