#include "app/services/network/network_flow_breaker.h"

#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono_literals;

TEST(NetworkFlowBreaker, TripsOnlyEverExtendTheCooldown)
{
    struct Case {
        const char* name;
        std::vector<double> trips;
        std::chrono::milliseconds ahead;
    };
    const std::vector<Case> cases {
        { "long then short", { 10, 5 }, 10s },
        { "short then long", { 5, 10 }, 10s },
        { "fractional", { 0.25 }, 250ms },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock;
        NetworkFlowBreaker breaker;
        for (double seconds : c.trips)
            breaker.trip(seconds);
        ASSERT_TRUE(breaker.cooldownUntil());
        EXPECT_EQ(clock.now().msecsTo(*breaker.cooldownUntil()), c.ahead.count());
    }
}

TEST(NetworkFlowBreaker, WaitSleepsForTheRestOfTheCooldownOnce)
{
    test::FakeClock clock;
    test::FakeSleeper sleeper;
    NetworkFlowBreaker breaker;

    test::runTask(breaker.waitIfCoolingDown());
    EXPECT_TRUE(sleeper.sleeps().empty()) << "no trip, no wait";

    breaker.trip(10);
    clock.advance(3s);
    test::runTask(breaker.waitIfCoolingDown());
    ASSERT_EQ(sleeper.sleeps().size(), 1u);
    EXPECT_EQ(sleeper.sleeps().back(), 7s);

    clock.advance(7s);
    test::runTask(breaker.waitIfCoolingDown());
    EXPECT_EQ(sleeper.sleeps().size(), 1u) << "a passed cooldown does not wait";
}
