#include "app/engine/concurrency/async_semaphore.h"

#include <QCoroTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

struct Crowd {
    explicit Crowd(int permits)
        : semaphore(permits)
    {
    }
    AsyncSemaphore semaphore;
    std::vector<int> entered;
    std::vector<int> gaveUp;
    int inside = 0;
    int mostInside = 0;
    int finished = 0;
};

QCoro::Task<void> holdBriefly(Crowd* crowd, int id, CancellationToken cancellation)
{
    const bool admitted = co_await crowd->semaphore.wait(cancellation);
    if (!admitted) {
        crowd->gaveUp.push_back(id);
        ++crowd->finished;
        co_return;
    }
    crowd->entered.push_back(id);
    crowd->mostInside = std::max(crowd->mostInside, ++crowd->inside);
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    --crowd->inside;
    crowd->semaphore.signal();
    ++crowd->finished;
}

QCoro::Task<void> waitThenMark(AsyncSemaphore* semaphore, bool* admitted)
{
    co_await semaphore->wait();
    *admitted = true;
}

TEST(AsyncSemaphore, SecondWaiterSuspendsUntilSignalAndTakesThePermitDirectly)
{
    AsyncSemaphore semaphore(1);
    bool first = false;
    bool second = false;
    auto a = waitThenMark(&semaphore, &first);
    EXPECT_TRUE(first);
    auto b = waitThenMark(&semaphore, &second);
    QCoreApplication::processEvents();
    EXPECT_FALSE(second);
    EXPECT_EQ(semaphore.waiterCount(), 1);

    semaphore.signal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second; }, 5000));
    EXPECT_EQ(semaphore.value(), 0);
    EXPECT_EQ(semaphore.waiterCount(), 0);
}

TEST(AsyncSemaphore, SignalsWithoutWaitersAddPermits)
{
    AsyncSemaphore semaphore(0);
    semaphore.signal();
    semaphore.signal();
    EXPECT_EQ(semaphore.value(), 2);
}

TEST(AsyncSemaphore, ManyWaitersEnterInArrivalOrderAndNeverExceedThePermits)
{
    constexpr int workers = 200;
    Crowd crowd(3);
    std::vector<QCoro::Task<void>> tasks;
    for (int id = 0; id < workers; ++id)
        tasks.push_back(holdBriefly(&crowd, id, CancellationToken()));

    ASSERT_TRUE(QTest::qWaitFor([&] { return crowd.finished == workers; }, 30000));
    EXPECT_LE(crowd.mostInside, 3);
    ASSERT_EQ(crowd.entered.size(), size_t(workers));
    EXPECT_TRUE(std::is_sorted(crowd.entered.begin(), crowd.entered.end()));
    EXPECT_EQ(crowd.semaphore.value(), 3);
}

TEST(AsyncSemaphore, CancelledWaitersLeaveTheLineWithoutTakingOrLosingAPermit)
{
    constexpr int workers = 120;
    Crowd crowd(2);
    std::vector<CancellationToken> tokens(workers);
    std::vector<QCoro::Task<void>> tasks;
    for (int id = 0; id < workers; ++id)
        tasks.push_back(holdBriefly(&crowd, id, tokens[id]));
    // Every third waiter still in line gives up; two are already inside and cannot.
    std::vector<int> cancelled;
    for (int id = 2; id < workers; id += 3) {
        tokens[id].cancel();
        cancelled.push_back(id);
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return crowd.finished == workers; }, 30000));
    std::vector<int> gaveUp = crowd.gaveUp;
    std::sort(gaveUp.begin(), gaveUp.end());
    EXPECT_EQ(gaveUp, cancelled);
    EXPECT_EQ(crowd.entered.size(), size_t(workers) - cancelled.size());
    EXPECT_TRUE(std::is_sorted(crowd.entered.begin(), crowd.entered.end()));
    EXPECT_LE(crowd.mostInside, 2);
    EXPECT_EQ(crowd.semaphore.value(), 2);
    EXPECT_EQ(crowd.semaphore.waiterCount(), 0);
}

TEST(AsyncSemaphore, AnAlreadyCancelledWaitTakesNothing)
{
    AsyncSemaphore semaphore(1);
    CancellationToken token;
    token.cancel();
    Crowd crowd(1);
    auto task = holdBriefly(&crowd, 7, token);
    ASSERT_TRUE(QTest::qWaitFor([&] { return crowd.finished == 1; }, 5000));
    EXPECT_EQ(crowd.gaveUp, std::vector<int> { 7 });
    EXPECT_EQ(crowd.semaphore.value(), 1);
}

} // namespace
} // namespace tarnwick
