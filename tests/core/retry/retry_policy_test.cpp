#include "core/retry/backoff.h"
#include "core/retry/retry_policy.h"

#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarnwick;
using tarnwick::test::runTask;

namespace {

std::function<double()> constant(double value)
{
    return [value] { return value; };
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(Backoff, DelayTable)
{
    struct Case {
        int attempt;
        double base;
        double max;
        double maxJitter;
        double random;
        double expected;
    };
    const std::vector<Case> cases {
        { 0, 30, 8, 0.3, 0.9, 30 }, // first try: neither stretched nor capped
        { -2, 1, 60, 0.3, 0.9, 1 }, { 2, 1, 60, 0.3, 0.5, 5.2 }, // 4 × (1 + min(0.3, 0.5))
        { 2, 1, 60, 0.3, -0.5, 4 }, { 2, 1, 60, 0.3, notANumber, 4 }, { 2, 1, 60, 0.3, 0.1, 4.4 },
        { 5, 1, 60, 0.3, 0.2, 38.4 }, { 6, 1, 60, 0.3, 0.0, 60 }, // capped before the stretch
        { 5, 1, 40, 0.5, 0.5, 40 }, // capped after the stretch
        { 2000, 1, 60, 0.3, 0.3, 60 }, // 2^2000 is infinite in floating point and simply hits the ceiling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attempt " << c.attempt << " random " << c.random);
        EXPECT_NEAR(Backoff::delay(c.attempt, c.base, c.max, c.maxJitter, constant(c.random)), c.expected, 1e-9);
    }
}

TEST(RetryPolicy, DelayTable)
{
    struct Case {
        int attempt;
        double base;
        double max;
        double jitter;
        double expected;
    };
    const std::vector<Case> cases {
        { 0, 30, 8, 0.5, 30 },
        { 1, 0.5, 8, 0, 1.0 },
        { 1, 0.5, 8, 0.5, 1.2 }, // the fraction is cut at 0.2
        { 1, 0.5, 8, 0.1, 1.1 },
        { 1, 0.5, 8, -1, 1.0 },
        { 1, 0.5, 8, notANumber, 1.0 },
        { 10, 0.5, 8, 0, 8 },
        { 10, 0.5, 8, 0.5, 8 },
        { 3, 1, 60, 0.2, 9.6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attempt " << c.attempt << " jitter " << c.jitter);
        EXPECT_NEAR(RetryPolicy::delay(c.attempt, c.base, c.max, constant(c.jitter)), c.expected, 1e-9);
    }
}

TEST(RetryPolicy, UniformJitterDrawsFromTheSharedRandomSource)
{
    tarnwick::test::FixedRandomSource random({ 0.0, 0.5, 0.999 });
    const auto jitter = RetryPolicy::uniformJitter(0.0, 0.5);
    EXPECT_DOUBLE_EQ(jitter(), 0.0);
    EXPECT_DOUBLE_EQ(jitter(), 0.25);
    EXPECT_NEAR(jitter(), 0.4995, 1e-12);
}

TEST(RetryPolicy, UniformJitterVariesWithTheSystemSource)
{
    const auto jitter = RetryPolicy::uniformJitter(0.0, 0.5);
    double low = 1;
    double high = -1;
    for (int i = 0; i < 200; ++i) {
        const double value = jitter();
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 0.5);
        low = std::min(low, value);
        high = std::max(high, value);
    }
    EXPECT_LT(low, high);
}

TEST(RetryPolicy, SleepStretchesBetweenTenAndTwentyPercent)
{
    struct Case {
        int attempt;
        double base;
        double max;
        double fraction; // position in the jitter range 0.1 … 0.2
        std::chrono::milliseconds expected;
    };
    const std::vector<Case> cases {
        { 3, 1, 60, 0.0, std::chrono::milliseconds(8800) },
        { 3, 1, 60, 1.0, std::chrono::milliseconds(9600) },
        { 0, 0.5, 60, 0.7, std::chrono::milliseconds(500) },
        { 0, 30, 8, 0.7, std::chrono::milliseconds(30000) },
        { 20, 1, 60, 0.5, std::chrono::milliseconds(60000) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "attempt " << c.attempt);
        tarnwick::test::FakeSleeper sleeper;
        tarnwick::test::FixedRandomSource random({ c.fraction });
        runTask(RetryPolicy::sleep(c.attempt, c.base, c.max));
        ASSERT_EQ(sleeper.sleeps().size(), 1u);
        EXPECT_NEAR(static_cast<double>(sleeper.sleeps()[0].count()), static_cast<double>(c.expected.count()), 1.0);
    }
}

TEST(RetryPolicy, CancellingEndsTheSleepEarlyWithoutAnError)
{
    CancellationToken cancellation;
    QTimer::singleShot(50, [cancellation] { cancellation.cancel(); });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_NO_THROW(runTask(RetryPolicy::sleep(10, 1, 60, cancellation))); // a 60-second wait
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST(RetryPolicy, AnAlreadyCancelledSleepReturnsAtOnce)
{
    CancellationToken cancellation;
    cancellation.cancel();
    QElapsedTimer elapsed;
    elapsed.start();
    runTask(RetryPolicy::sleep(0, 30, 60, cancellation));
    EXPECT_LT(elapsed.elapsed(), 1000);
}

TEST(RetryPolicy, AnUncancelledSleepWaitsItsTime)
{
    QElapsedTimer elapsed;
    elapsed.start();
    runTask(RetryPolicy::sleep(0, 0.2, 60));
    EXPECT_GE(elapsed.elapsed(), 150); // coarse timers may fire a little early
}
