#pragma once

#include "core/sleeper.h"

#include <chrono>
#include <coroutine>
#include <vector>

namespace tarnwick::test {

// A sleeper whose sleeps end only when the test moves its time forward, in the order they fall due (ties in the
// order they began). Installs itself as the shared sleeper while it lives.
class SteppedSleeper final : public Sleeper {
public:
    SteppedSleeper();
    ~SteppedSleeper() override;

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;

    // Moves time forward, waking every sleep that falls due on the way (and those they start meanwhile).
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return m_now; }

private:
    struct Waiter {
        std::chrono::milliseconds due;
        std::coroutine_handle<> handle;
    };
    struct Awaiter {
        SteppedSleeper* sleeper;
        std::chrono::milliseconds due;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { sleeper->m_waiters.push_back({ due, handle }); }
        void await_resume() const noexcept { }
    };

    std::chrono::milliseconds m_now { 0 };
    std::vector<Waiter> m_waiters;
};

} // namespace tarnwick::test
