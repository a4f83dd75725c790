#include "app/services/network/no_progress_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

using TimePoint = NoProgressClock::Clock::time_point;

// A request of a 1000-byte body and a 10 s time-out, started at 0 s; each case says what happened when, and how
// many seconds after the start the request times out.
TEST(NoProgressClock, TimesOutOnlyWhenNothingMovedForTheTimeOutOrTheAnswersAllowance)
{
    const TimePoint start {};
    const auto at = [start](std::chrono::milliseconds offset) { return start + offset; };
    struct Case {
        const char* name;
        std::function<void(NoProgressClock&)> events;
        std::chrono::milliseconds timesOutAt;
    };
    const std::vector<Case> cases {
        { "nothing moves", [](NoProgressClock&) {}, 10s },
        { "bytes handed over", [&](NoProgressClock& clock) { clock.noteCounts(400, 0, at(3s)); }, 13s },
        { "the peer takes what waited in the socket",
            [&](NoProgressClock& clock) {
                clock.noteCounts(1000, 0, at(1s));
                clock.noteUnacknowledged(900, at(2s));
                clock.noteUnacknowledged(500, at(8s));
            },
            18s },
        { "the socket's queue stands still",
            [&](NoProgressClock& clock) {
                clock.noteCounts(1000, 0, at(1s));
                clock.noteUnacknowledged(900, at(2s));
                clock.noteUnacknowledged(900, at(8s));
            },
            11s },
        { "the body taken after 6 s waits 6 s more for the answer",
            [&](NoProgressClock& clock) {
                clock.noteCounts(1000, 0, at(1s));
                clock.noteUnacknowledged(300, at(2s));
                clock.noteUnacknowledged(0, at(6s));
            },
            22s },
        { "the allowance stops at four time-outs",
            [&](NoProgressClock& clock) {
                clock.noteCounts(1000, 0, at(100s));
                clock.noteUnacknowledged(10, at(110s));
                clock.noteUnacknowledged(0, at(200s));
            },
            250s },
        { "an answer under way has no allowance",
            [&](NoProgressClock& clock) {
                clock.noteCounts(1000, 0, at(1s));
                clock.noteUnacknowledged(300, at(2s));
                clock.noteUnacknowledged(0, at(6s));
                clock.noteAnswer(at(7s));
            },
            17s },
        { "an answer before the body is read changes nothing of it",
            [&](NoProgressClock& clock) {
                clock.noteAnswer(at(1s));
                clock.noteCounts(1000, 0, at(2s));
                clock.noteUnacknowledged(100, at(3s));
                clock.noteUnacknowledged(0, at(4s));
            },
            18s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoProgressClock clock(10s, 1000);
        clock.start(start);
        c.events(clock);
        EXPECT_EQ(clock.deadline(), at(c.timesOutAt));
    }
}

} // namespace
