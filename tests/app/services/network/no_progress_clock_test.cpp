#include "app/services/network/no_progress_clock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// What happened to a request, and when (seconds after its start).
struct Event {
    enum class Kind { handed, unacknowledged, answer };
    Kind kind;
    qint64 bytes;
    std::chrono::seconds at;
};

Event handed(qint64 bytes, std::chrono::seconds at)
{
    return { Event::Kind::handed, bytes, at };
}

Event unacknowledged(qint64 bytes, std::chrono::seconds at)
{
    return { Event::Kind::unacknowledged, bytes, at };
}

Event answer(std::chrono::seconds at)
{
    return { Event::Kind::answer, 0, at };
}

// A request of a 1000-byte body and a 10 s time-out; each case says when it times out, in seconds after its start.
TEST(NoProgressClock, TimesOutOnlyWhenNothingMovedForTheTimeOutOrTheAnswersAllowance)
{
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::chrono::seconds timesOutAt;
    };
    const std::vector<Case> cases {
        { "nothing moves", {}, 10s },
        { "bytes handed over", { handed(400, 3s) }, 13s },
        { "the peer takes what waited in the socket",
            { handed(1000, 1s), unacknowledged(900, 2s), unacknowledged(500, 8s) }, 18s },
        { "the socket's queue stands still", { handed(1000, 1s), unacknowledged(900, 2s), unacknowledged(900, 8s) },
            11s },
        { "the body taken after 6 s waits 6 s more for the answer",
            { handed(1000, 1s), unacknowledged(300, 2s), unacknowledged(0, 6s) }, 22s },
        { "the allowance stops at four time-outs",
            { handed(1000, 100s), unacknowledged(10, 110s), unacknowledged(0, 200s) }, 250s },
        { "an answer under way has no allowance",
            { handed(1000, 1s), unacknowledged(300, 2s), unacknowledged(0, 6s), answer(7s) }, 17s },
        { "an answer before the body is read changes nothing of it",
            { answer(1s), handed(1000, 2s), unacknowledged(100, 3s), unacknowledged(0, 4s) }, 18s },
    };
    const NoProgressClock::Clock::time_point start {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoProgressClock clock(10s, 1000);
        clock.start(start);
        for (const Event& event : c.events) {
            switch (event.kind) {
            case Event::Kind::handed:
                clock.noteCounts(event.bytes, 0, start + event.at);
                break;
            case Event::Kind::unacknowledged:
                clock.noteUnacknowledged(event.bytes, start + event.at);
                break;
            case Event::Kind::answer:
                clock.noteAnswer(start + event.at);
                break;
            }
        }
        EXPECT_EQ(clock.deadline(), start + c.timesOutAt);
    }
}

} // namespace
