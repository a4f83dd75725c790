/*
 * Gives the schedule model a recorded world: services() builds the callbacks the model gets, each
 * writing into the rig's public fields, and model() makes a view model over them. Switches made
 * through the fake manager and through the direct callback append to the same FakeLoginItem, so
 * tests see every switch in order. Debounce states are shared with the rig, and their actions run
 * only when a test calls fire().
 */
#include "scheduler_test_support.h"

#include "app/services/helper/default_login_item_manager.h"
#include "core/error.h"

#include <QTest>
#include <QThread>
#include <QUuid>

namespace tarnwick::test {

QCoro::Task<bool> FakeLoginItemManager::isEnabled()
{
    // Counted so tests can wait for the refresh a new model starts.
    ++m_item->statusQueries;
    co_return m_item->enabled;
}

QCoro::Task<bool> FakeLoginItemManager::setEnabled(bool enabled)
{
    m_item->switches.append(enabled);
    m_item->enabled = enabled;
    co_return true;
}

namespace {

void waitWhileHeld(const std::atomic<bool>& held)
{
    // Polls every millisecond until a test clears the flag.
    while (held.load())
        QThread::msleep(1);
}

} // namespace

void ManualDebouncer::trigger()
{
    ++m_state->triggers;
    m_state->pending = true;
}

SchedulerRig::SchedulerRig(const TempEnvironment& env)
    // A file of its own for every rig: a test may make several.
    : defaults(env.path(
        QStringLiteral("scheduler/") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json")))
    , now(QDateTime(QDate(2026, 3, 4), QTime(10, 30), Qt::UTC))
{
}

SchedulerServices SchedulerRig::services()
{
    SchedulerServices services;
    services.defaults = [this]() -> SharedDefaults& { return defaults; };
    services.makeLoginItemManager = [this] {
        // With an autostart service set the model gets the real manager; otherwise it gets a fake
        // over the shared login item.
        if (autostart)
            return std::unique_ptr<LoginItemManaging>(std::make_unique<DefaultLoginItemManager>(*autostart));
        return std::unique_ptr<LoginItemManaging>(std::make_unique<FakeLoginItemManager>(loginItem));
    };
    services.setLoginItemRegistered = [this](bool enabled) {
        if (autostart) {
            autostart->setRegistered(enabled);
            return;
        }
        loginItem->switches.append(enabled);
        loginItem->enabled = enabled;
    };
    services.notifyHelperScheduleChanged = [this] { ++helperNotifications; };
    services.legacyPlistURL = [this] {
        waitWhileHeld(*legacyWorkHeld);
        return legacyAgent;
    };
    services.removeLegacyLaunchAgent = [this] {
        waitWhileHeld(*legacyWorkHeld);
        ++legacyRemovals;
        // Throws only while an error is set and an agent is still there; the agent is then kept,
        // so a later removal fails again.
        if (legacyRemovalError && legacyAgent)
            throw Error(QStringLiteral("LaunchAgent"), 1, *legacyRemovalError);
        legacyAgent.reset();
    };
    services.showToast = [this](const QString& message, bool isSuccess, double seconds) {
        toasts.append(QStringLiteral("%1|%2|%3").arg(message, isSuccess ? u"success" : u"failure").arg(seconds));
    };
    services.log = [this](const QString& line) { log.append(line); };
    services.now = [this] { return now; };
    services.makeDebouncer = [this](std::function<void()> action) {
        // The first debounce a model asks for gets the custom interval state, and every later one
        // gets the time state.
        std::shared_ptr<ManualDebouncer::State> state = m_debouncersMade++ == 0 ? customIntervalDebounce : timeDebounce;
        state->action = std::move(action);
        return std::unique_ptr<Debouncer>(std::make_unique<ManualDebouncer>(state));
    };
    services.followsPreferenceChanges = followsPreferenceChanges;
    return services;
}

std::unique_ptr<SchedulerViewModel> SchedulerRig::model()
{
    // Reset so that each new model gets its debounces in the same order.
    m_debouncersMade = 0;
    return std::make_unique<SchedulerViewModel>(services());
}

bool SchedulerRig::waitUntilSettled(const SchedulerViewModel& model)
{
    return QTest::qWaitFor([&model] { return !model.autoActionInProgress(); }, 5000);
}

bool SchedulerRig::fire(ManualDebouncer::State& debounce)
{
    if (!debounce.pending)
        return false;
    // Cleared before the action runs, so a trigger from inside the action arms the debounce again.
    debounce.pending = false;
    debounce.action();
    return true;
}

} // namespace tarnwick::test
