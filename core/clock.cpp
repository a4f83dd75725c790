#include "core/clock.h"

#include <atomic>

namespace tarnwick {

namespace {
    SystemClock systemClock;
    std::atomic<Clock*> sharedClock { nullptr };
}

Clock& Clock::shared()
{
    Clock* clock = sharedClock.load();
    return clock ? *clock : systemClock;
}

void Clock::setSharedForTesting(Clock* clock)
{
    sharedClock.store(clock);
}

} // namespace tarnwick
