#include "app/engine/concurrency/async_semaphore.h"
#include "app/engine/errors/tarnwick_error.h"
#include "tests/app/engine/concurrency/loop_thread.h"

#include <QCoroTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

struct SharedCrowd {
    std::atomic<int> inside { 0 };
    std::atomic<int> mostInside { 0 };
    std::atomic<int> entered { 0 };
    std::atomic<int> aborted { 0 };
    std::atomic<int> gaveUp { 0 };
    std::atomic<int> finished { 0 };
};

QCoro::Task<void> holdOnce(AsyncSemaphore* semaphore, SharedCrowd* crowd)
{
    try {
        co_await semaphore->wait();
    } catch (const TarnwickError& error) {
        if (error.errorCase() == TarnwickError::Case::aborted)
            ++crowd->aborted;
        ++crowd->finished;
        co_return;
    }
    ++crowd->entered;
    const int now = ++crowd->inside;
    int most = crowd->mostInside.load();
    while (now > most && !crowd->mostInside.compare_exchange_weak(most, now)) { }
    // Let the other waiters of this thread run while the permit is held.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    --crowd->inside;
    semaphore->signal();
    ++crowd->finished;
}

QCoro::Task<void> waitOrGiveUp(AsyncSemaphore* semaphore, SharedCrowd* crowd)
{
    auto wait = semaphore->wait(CancellationToken());
    if (co_await std::move(wait))
        ++crowd->entered;
    else
        ++crowd->gaveUp;
    ++crowd->finished;
}

TEST(AsyncSemaphore, WaitersOnManyThreadsNeverExceedThePermitsAndEveryPermitComesBack)
{
    constexpr int threads = 4;
    constexpr int perThread = 50;
    AsyncSemaphore semaphore(3);
    SharedCrowd crowd;
    {
        std::vector<std::unique_ptr<test::LoopThread>> loops;
        for (int t = 0; t < threads; ++t) {
            loops.push_back(std::make_unique<test::LoopThread>());
            loops.back()->post([&semaphore, &crowd] {
                for (int i = 0; i < perThread; ++i)
                    holdOnce(&semaphore, &crowd);
            });
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return crowd.finished.load() == threads * perThread; }, 60000));
    }
    EXPECT_EQ(crowd.entered.load(), threads * perThread);
    EXPECT_LE(crowd.mostInside.load(), 3);
    EXPECT_EQ(semaphore.value(), 3);
    EXPECT_EQ(semaphore.waiterCount(), 0);
}

TEST(AsyncSemaphore, DestroyingTheSemaphoreReleasesWaitersOnOtherThreadsWithoutAPermit)
{
    constexpr int threads = 3;
    auto semaphore = std::make_unique<AsyncSemaphore>(0);
    SharedCrowd crowd;
    std::vector<std::unique_ptr<test::LoopThread>> loops;
    for (int t = 0; t < threads; ++t) {
        loops.push_back(std::make_unique<test::LoopThread>());
        loops.back()->post([waiting = semaphore.get(), &crowd] {
            holdOnce(waiting, &crowd);
            waitOrGiveUp(waiting, &crowd);
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return semaphore->waiterCount() == 2 * threads; }, 30000));

    semaphore.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return crowd.finished.load() == 2 * threads; }, 30000));
    EXPECT_EQ(crowd.entered.load(), 0);
    EXPECT_EQ(crowd.aborted.load(), threads);
    EXPECT_EQ(crowd.gaveUp.load(), threads);
}

} // namespace
} // namespace tarnwick
