#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tarnwick {

// Runs an action once a burst of triggers has been quiet for a while: every trigger starts the wait again.
class Debouncer {
public:
    virtual ~Debouncer() = default;
    virtual void trigger() = 0;
};

// The real wait: a single-shot timer on the thread that made it.
class TimerDebouncer final : public Debouncer {
public:
    TimerDebouncer(std::chrono::milliseconds quiet, std::function<void()> action);
    void trigger() override;

private:
    QTimer m_timer;
};

} // namespace tarnwick
