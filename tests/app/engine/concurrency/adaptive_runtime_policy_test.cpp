#include "app/engine/concurrency/adaptive_runtime_policy.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/temp_environment.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

struct NextSizeCase {
    qint64 size;
    std::optional<int> status;
    std::optional<double> seconds;
    qint64 expected;
    qint64 expectedCurrent; // -1: left as constructed
};

TEST(AdaptiveRuntimePolicy, NextSizeFollowsStatusAndTiming)
{
    const std::vector<NextSizeCase> cases = {
        { 10 * MiB, 429, std::nullopt, 5 * MiB, 5 * MiB },
        { 786432, 503, std::nullopt, 262144, 262144 },
        { 300000, -1, std::nullopt, 262144, 262144 },
        { 2 * MiB, 403, 0.5, MiB, MiB },
        { 1000000, 308, 0.01, 1000000, -1 },
        { MiB, 200, std::nullopt, MiB, -1 },
        { MiB, 200, 2.0, 524288, 524288 },
        { MiB, 200, 0.1, 6815744, 6815744 },
        { MiB, 201, std::nan(""), 6815744, 6815744 },
        { MiB, std::nullopt, 1.0, MiB, MiB },
        { 8 * MiB, 200, 0.15, 10 * MiB, 10 * MiB },
        { 300 * KiB, 200, 60.0, 262144, 262144 },
    };
    for (const NextSizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        AdaptiveRuntimePolicy policy(4 * MiB, false);
        EXPECT_EQ(policy.nextChunkSize(c.size, c.status, c.seconds), c.expected);
        EXPECT_EQ(policy.current(), c.expectedCurrent == -1 ? 4 * MiB : c.expectedCurrent);
    }
}

TEST(AdaptiveRuntimePolicy, MeasuredThroughputPullsTheSizeWithinBounds)
{
    AdaptiveRuntimePolicy policy(MiB, false);
    policy.recordThroughput(4 * MiB, 1.0);
    EXPECT_EQ(policy.nextChunkSize(MiB, 200, 1.0), 2 * MiB); // 0.4 × 4 MiB + 0.6 × 1 MiB, rounded down

    // A very fast link is capped at 10 MiB however fast it gets.
    for (int i = 0; i < 20; ++i)
        policy.recordThroughput(500 * MiB, 1.0);
    EXPECT_EQ(policy.nextChunkSize(10 * MiB, 200, 0.2), 10 * MiB);

    // A crawl brings it down to the floor, never below.
    for (int i = 0; i < 40; ++i)
        policy.recordThroughput(10 * KiB, 1.0);
    qint64 size = 10 * MiB;
    for (int i = 0; i < 10; ++i) {
        size = policy.nextChunkSize(size, 200, 10.0);
        EXPECT_GE(size, AdaptiveRuntimePolicy::minChunk);
        EXPECT_EQ(size % AdaptiveRuntimePolicy::minChunk, 0);
    }
    EXPECT_EQ(size, AdaptiveRuntimePolicy::minChunk);
}

TEST(AdaptiveRuntimePolicy, SamplesSmoothAndIgnoreZeroTime)
{
    AdaptiveRuntimePolicy policy(MiB, false);
    policy.recordThroughput(1000, 0.0);
    EXPECT_EQ(policy.emaThroughputBytesPerSec(), std::nullopt);
    policy.recordThroughput(1000, 1.0);
    policy.recordThroughput(3000, 1.0);
    EXPECT_DOUBLE_EQ(*policy.emaThroughputBytesPerSec(), 0.75 * 1000 + 0.25 * 3000);
}

class AdaptiveRuntimePolicySetting : public test::TempEnvironmentTest { };

TEST_F(AdaptiveRuntimePolicySetting, StartsFromTheStoredChunkSize)
{
    struct Case {
        QVariant stored;
        qint64 expected;
    };
    const std::vector<Case> cases = {
        { QVariant(), 262144 },
        { QVariant(qint64(1000)), 786432 },
        { QVariant(qint64(20 * 1024)), 10 * MiB },
        { QVariant(qint64(0)), 262144 },
        { QVariant(QStringLiteral("lots")), 262144 },
        { QVariant(2048.9), 2 * MiB },
        { QVariant(1e30), 262144 },
        { QVariant(std::nan("")), 262144 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        SharedDefaults::appGroup()->setValue(QStringLiteral("app.chunkSizeKB"), c.stored);
        EXPECT_EQ(AdaptiveRuntimePolicy(4 * MiB, true).current(), c.expected);
    }
    EXPECT_EQ(AdaptiveRuntimePolicy(0, false).current(), 262144);
    EXPECT_EQ(AdaptiveRuntimePolicy(3 * MiB + 5, false).current(), 3 * MiB);
}

} // namespace
} // namespace tarnwick
