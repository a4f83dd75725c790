#include "tests/app/services/messages/stepped_sleeper.h"

#include <algorithm>

namespace tarnwick::test {

SteppedSleeper::SteppedSleeper()
{
    Sleeper::setSharedForTesting(this);
}

SteppedSleeper::~SteppedSleeper()
{
    Sleeper::setSharedForTesting(nullptr);
}

QCoro::Task<void> SteppedSleeper::sleep(std::chrono::milliseconds duration)
{
    co_await Awaiter { this, m_now + duration };
}

void SteppedSleeper::advance(std::chrono::milliseconds by)
{
    const std::chrono::milliseconds target = m_now + by;
    for (;;) {
        // The first of the earliest: sleeps that fall due together end in the order they began.
        auto next = std::min_element(
            m_waiters.begin(), m_waiters.end(), [](const Waiter& a, const Waiter& b) { return a.due < b.due; });
        if (next == m_waiters.end() || next->due > target)
            break;
        const Waiter waiter = *next;
        m_waiters.erase(next);
        m_now = std::max(m_now, waiter.due);
        waiter.handle.resume();
    }
    m_now = target;
}

} // namespace tarnwick::test
