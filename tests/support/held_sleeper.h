#pragma once

#include "core/sleeper.h"

#include <chrono>
#include <vector>

namespace tarnwick::test {

// A sleeper whose waits never end by time: a cancellable wait lasts until its token is cancelled, a plain one for
// good. It shows that a wait ends because of a cancellation, with no real time passing. Records every requested
// wait; installs itself as the shared sleeper while it lives.
class HeldSleeper final : public Sleeper {
public:
    HeldSleeper() { Sleeper::setSharedForTesting(this); }
    ~HeldSleeper() override { Sleeper::setSharedForTesting(nullptr); }
    HeldSleeper(const HeldSleeper&) = delete;
    HeldSleeper& operator=(const HeldSleeper&) = delete;

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override
    {
        auto wait = sleepCancellable(duration, CancellationToken());
        co_await std::move(wait);
    }

    QCoro::Task<void> sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation) override
    {
        m_sleeps.push_back(duration);
        ++m_waiting;
        TimerSleeper timer;
        auto wait = timer.sleepCancellable(std::chrono::hours(24 * 20), std::move(cancellation));
        co_await std::move(wait);
        --m_waiting;
    }

    const std::vector<std::chrono::milliseconds>& sleeps() const { return m_sleeps; }
    // Waits begun and not yet ended.
    int waiting() const { return m_waiting; }

private:
    std::vector<std::chrono::milliseconds> m_sleeps;
    int m_waiting = 0;
};

} // namespace tarnwick::test
