#pragma once

#include "app/schedule/debouncer.h"
#include "app/schedule/scheduler_services.h"
#include "app/schedule/scheduler_view_model.h"
#include "app/services/helper/login_item_managing.h"
#include "app/services/helper/login_item_service.h"
#include "core/platform/shared_defaults.h"

#include "tests/support/temp_environment.h"

#include <QDateTime>
#include <QStringList>

#include <atomic>

#include <memory>
#include <optional>

namespace tarnwick::test {

// The helper's login item as the schedule model sees it through its two doors: the manager the first refresh makes,
// and the direct switch used before that.
struct FakeLoginItem {
    bool enabled = false;
    int statusQueries = 0;
    // Every switch, in order, through either door.
    QList<bool> switches;
};

class FakeLoginItemManager final : public LoginItemManaging {
public:
    explicit FakeLoginItemManager(std::shared_ptr<FakeLoginItem> item)
        : m_item(std::move(item))
    {
    }
    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<bool> setEnabled(bool enabled) override;

private:
    std::shared_ptr<FakeLoginItem> m_item;
};

// A debounce the test fires by hand: it remembers that it was triggered, and fire() runs the action once.
class ManualDebouncer final : public Debouncer {
public:
    struct State {
        int triggers = 0;
        bool pending = false;
        std::function<void()> action;
    };
    explicit ManualDebouncer(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    void trigger() override;

private:
    std::shared_ptr<State> m_state;
};

// Everything the schedule model reaches, recorded: preferences in a file of their own, the login item, the helper's
// notifications, toasts, log lines, the legacy agent and the two debounces (custom interval first, then time).
struct SchedulerRig {
    explicit SchedulerRig(const TempEnvironment& env);

    SchedulerServices services();
    // A model over the rig, as the application makes it (refreshing at once unless `refreshes` is false).
    std::unique_ptr<SchedulerViewModel> model();
    // Runs pending work until the model's apply has ended.
    static bool waitUntilSettled(const SchedulerViewModel& model);
    // Fires a debounce that was triggered; false when none was.
    static bool fire(ManualDebouncer::State& debounce);

    SharedDefaults defaults;
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    int helperNotifications = 0;
    QStringList toasts;
    QStringList log;
    std::optional<QString> legacyAgent;
    std::optional<QString> legacyRemovalError;
    int legacyRemovals = 0;
    // While set, the legacy agent's check and removal (off the main thread) wait, so an apply stays under way.
    std::shared_ptr<std::atomic<bool>> legacyWorkHeld = std::make_shared<std::atomic<bool>>(false);
    QDateTime now;
    bool followsPreferenceChanges = false;
    // When set, the helper's real autostart entry through this service instead of the recorded login item.
    std::optional<LoginItemService> autostart;
    std::shared_ptr<ManualDebouncer::State> customIntervalDebounce = std::make_shared<ManualDebouncer::State>();
    std::shared_ptr<ManualDebouncer::State> timeDebounce = std::make_shared<ManualDebouncer::State>();

private:
    int m_debouncersMade = 0;
};

} // namespace tarnwick::test
