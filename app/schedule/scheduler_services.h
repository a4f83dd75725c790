#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class Debouncer;
class LoginItemManaging;
class SharedDefaults;

// What the schedule model reaches outside itself, so that tests can stand in for the helper's login item, the
// helper's notification, the toast and the debounce timer.
struct SchedulerServices {
    // How long the count, unit, time and weekday must stay unchanged before the schedule is applied.
    static constexpr std::chrono::milliseconds autoApplyQuiet { 800 };

    // The App Group preferences (the standard ones without a container).
    std::function<SharedDefaults&()> defaults;
    // The helper's login item, asked and switched off the main thread; made once, by the first status refresh.
    std::function<std::unique_ptr<LoginItemManaging>()> makeLoginItemManager;
    // Switches the helper's login item before the first refresh has made the manager; returns at once.
    std::function<void(bool enabled)> setLoginItemRegistered;
    // Flushes the preferences and tells the helper to read the schedule again.
    std::function<void()> notifyHelperScheduleChanged;
    // The legacy launch agent's file when there is one, and its removal (throws when it cannot be removed). Called
    // off the main thread.
    std::function<std::optional<QString>()> legacyPlistURL;
    std::function<void()> removeLegacyLaunchAgent;
    std::function<void(const QString& message, bool isSuccess, double seconds)> showToast;
    // An INFO line of the application log.
    std::function<void(const QString& line)> log;
    std::function<QDateTime()> now;
    std::function<std::unique_ptr<Debouncer>(std::function<void()> action)> makeDebouncer;
    // Refresh the installation status whenever a preference of this process changes.
    bool followsPreferenceChanges = true;

    static SchedulerServices live();
};

} // namespace tarnwick
