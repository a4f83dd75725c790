/*
 * Assembles the scheduler's production dependencies, each a lambda that reaches a process-wide
 * service when called, not when built. These cover the shared preferences, the helper's login
 * item, the helper orchestrator, the launch agent manager, the toast manager, the application log,
 * the shared clock and the timer debouncer. Switching the login item goes through one serial
 * queue, so requests run in the order made and away from the caller. Every debouncer shares the
 * fixed quiet time declared with the services. The returned value is a plain copy with no shared
 * state besides those services and the queue.
 */
#include "app/schedule/scheduler_services.h"

#include "app/schedule/debouncer.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/helper/default_login_item_manager.h"
#include "app/services/helper/launch_agent_manager.h"
#include "app/services/helper/login_item_manager.h"
#include "app/services/helper/scheduler_agent_orchestrator.h"
#include "app/services/messages/global_message_manager.h"
#include "core/clock.h"
#include "core/serial_queue.h"

namespace tarnwick {

namespace {

// Unregistering waits for the helper to exit: off the main thread, one change at a time and in order.
SerialQueue& loginItemQueue()
{
    // Created on first use and never deleted, so it lasts the whole run. Function-local static
    // initialisation happens once even when first reached from several threads.
    static SerialQueue* queue = new SerialQueue(QStringLiteral("com.quorvane.Tarnwick.scheduler.loginItem"));
    return *queue;
}

} // namespace

SchedulerServices SchedulerServices::live()
{
    SchedulerServices services;
    services.defaults = []() -> SharedDefaults& { return BackupConstants::sharedDefaults(); };
    services.makeLoginItemManager = [] {
        // The concrete manager is handed back through the interface pointer the field's type
        // declares.
        return std::unique_ptr<LoginItemManaging>(
            std::make_unique<DefaultLoginItemManager>(BackupConstants::helperAppBundleIdentifier()));
    };
    services.setLoginItemRegistered = [](bool enabled) {
        // Captures only the flag and returns at once; the registration runs later on the queue.
        loginItemQueue().async(
            [enabled] { LoginItemManager::setRegistered(BackupConstants::helperAppBundleIdentifier(), enabled); });
    };
    services.notifyHelperScheduleChanged = [] { SchedulerAgentOrchestrator::shared().notifyHelperScheduleChanged(); };
    // A fresh manager is built for each call, so nothing carries over between calls.
    services.legacyPlistURL = [] { return LaunchAgentManager().legacyPlistURL(); };
    services.removeLegacyLaunchAgent = [] { LaunchAgentManager().removeLegacyLaunchAgent(); };
    services.showToast = [](const QString& message, bool isSuccess, double seconds) {
        GlobalMessageManager::shared().show(message, isSuccess, seconds);
    };
    services.log = [](const QString& line) { AppLogger::log(line, LogLevel::Info); };
    services.now = [] { return Clock::shared().now(); };
    services.makeDebouncer = [](std::function<void()> action) {
        // The timer belongs to the calling thread and fires through that thread's event loop.
        return std::unique_ptr<Debouncer>(std::make_unique<TimerDebouncer>(autoApplyQuiet, std::move(action)));
    };
    return services;
}

} // namespace tarnwick
