#include "core/sleeper.h"

#include <QCoroTimer>

#include <atomic>

namespace tarnwick {

namespace {
    TimerSleeper timerSleeper;
    std::atomic<Sleeper*> sharedSleeper { nullptr };
}

Sleeper& Sleeper::shared()
{
    Sleeper* sleeper = sharedSleeper.load();
    return sleeper ? *sleeper : timerSleeper;
}

void Sleeper::setSharedForTesting(Sleeper* sleeper)
{
    sharedSleeper.store(sleeper);
}

QCoro::Task<void> TimerSleeper::sleep(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0)
        co_return;
    co_await QCoro::sleepFor(duration);
}

} // namespace tarnwick
