#pragma once

#include <QCoroTask>
#include <QLatin1String>

#include <functional>
#include <memory>

namespace tarnwick {

class LoginItemManaging;

// What the application does to its scheduler helper: tells it that the schedule changed, and restarts its login
// item once after the application's build changed.
class SchedulerAgentOrchestrator {
public:
    static constexpr QLatin1String lastRefreshedBuildKey { "app.lastRefreshedMainAppBuildForHelper" };

    static SchedulerAgentOrchestrator& shared();

    // Flushes the shared preferences, then posts the schedule-changed notification. Any thread.
    void notifyHelperScheduleChanged();

    // Main thread; does nothing in previews, under unit tests, or when the build was already refreshed.
    QCoro::Task<void> refreshHelperAfterAppUpdate();

    // The helper's login item manager; tests hand in their own.
    using ManagerFactory = std::function<std::unique_ptr<LoginItemManaging>()>;
    void setManagerFactoryForTesting(ManagerFactory factory);

private:
    ManagerFactory m_managerFactory;
};

} // namespace tarnwick
