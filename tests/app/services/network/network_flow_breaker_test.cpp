#include "app/services/network/network_flow_breaker.h"

#include "core/storage/storage_error.h"
#include "tests/support/fake_clock.h"
#include "tests/support/held_sleeper.h"
#include "tests/support/run_task.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

struct WaitOutcome {
    bool ended = false;
    std::exception_ptr error;
};

QCoro::Task<void> waitAndKeepOutcome(
    tarnwick::NetworkFlowBreaker* breaker, tarnwick::CancellationToken cancellation, WaitOutcome* outcome)
{
    try {
        auto wait = breaker->waitIfCoolingDown(cancellation);
        co_await std::move(wait);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->ended = true;
}

bool isCancelled(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const tarnwick::StorageError& storageError) {
        return storageError.errorCase() == tarnwick::StorageError::Case::cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace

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

    test::runTask(breaker.waitIfCoolingDown(CancellationToken()));
    EXPECT_TRUE(sleeper.sleeps().empty()) << "no trip, no wait";

    breaker.trip(10);
    clock.advance(3s);
    test::runTask(breaker.waitIfCoolingDown(CancellationToken()));
    ASSERT_EQ(sleeper.sleeps().size(), 1u);
    EXPECT_EQ(sleeper.sleeps().back(), 7s);

    clock.advance(7s);
    test::runTask(breaker.waitIfCoolingDown(CancellationToken()));
    EXPECT_EQ(sleeper.sleeps().size(), 1u) << "a passed cooldown does not wait";
}

TEST(NetworkFlowBreaker, CancellingEndsAWaitInProgressWithTheCancelledError)
{
    test::FakeClock clock;
    test::HeldSleeper sleeper;
    NetworkFlowBreaker breaker;
    breaker.trip(3600);

    CancellationToken cancellation;
    WaitOutcome outcome;
    auto task = waitAndKeepOutcome(&breaker, cancellation, &outcome);
    ASSERT_EQ(sleeper.waiting(), 1);
    EXPECT_EQ(sleeper.sleeps(), std::vector<std::chrono::milliseconds> { 3600s });
    EXPECT_FALSE(outcome.ended);

    cancellation.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.ended; }, 10000));
    EXPECT_TRUE(isCancelled(outcome.error));

    // An already cancelled wait ends at once while a cool-down runs, and is no error without one.
    WaitOutcome again;
    auto second = waitAndKeepOutcome(&breaker, cancellation, &again);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.ended; }, 10000));
    EXPECT_TRUE(isCancelled(again.error));

    NetworkFlowBreaker idle;
    EXPECT_NO_THROW(test::runTask(idle.waitIfCoolingDown(cancellation)));
}
