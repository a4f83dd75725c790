#include "app/engine/concurrency/folder_creation_registry.h"
#include "core/storage/storage_error.h"
#include "tests/support/run_task.h"

#include "tests/app/engine/concurrency/loop_thread.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tarnwick {
namespace {

// Creations wait at a gate the test opens, so that callers overlap without any time passing.
struct Creations {
    std::atomic<int> started { 0 };
    bool fail = false;
    QPromise<void> gate;
    Creations() { gate.start(); }
    void open() { gate.finish(); }
};

QCoro::Task<QString> gatedCreation(Creations* creations)
{
    const int number = ++creations->started;
    co_await creations->gate.future();
    if (creations->fail)
        throw StorageError::forbidden();
    co_return QStringLiteral("folder-%1").arg(number);
}

QCoro::Task<void> collect(FolderCreationRegistry* registry, QString key, Creations* creations,
    std::vector<QString>* ids, std::vector<QString>* errors)
{
    try {
        std::function<QCoro::Task<QString>()> create = [creations] { return gatedCreation(creations); };
        auto shared = registry->sharedCreation(key, create);
        ids->push_back(co_await std::move(shared));
    } catch (const StorageError& error) {
        errors->push_back(error.description());
    }
}

struct ThreadOutcomes {
    std::mutex mutex;
    std::vector<QString> ids;
    std::vector<QString> errors;
    std::atomic<int> joined { 0 };

    int count()
    {
        std::lock_guard lock(mutex);
        return int(ids.size() + errors.size());
    }
};

QCoro::Task<void> collectOnThread(FolderCreationRegistry* registry, Creations* creations, ThreadOutcomes* outcomes)
{
    std::function<QCoro::Task<QString>()> create = [creations] { return gatedCreation(creations); };
    auto shared = registry->sharedCreation(QStringLiteral("ensureTarnwickRoot"), create);
    // The call runs until its first suspension, so by now this caller has joined or started the creation.
    ++outcomes->joined;
    try {
        const QString id = co_await std::move(shared);
        std::lock_guard lock(outcomes->mutex);
        outcomes->ids.push_back(id);
    } catch (const StorageError& error) {
        std::lock_guard lock(outcomes->mutex);
        outcomes->errors.push_back(error.description());
    }
}

TEST(FolderCreationRegistry, ConcurrentCallersShareOneCreation)
{
    FolderCreationRegistry registry;
    Creations creations;
    std::vector<QString> ids;
    std::vector<QString> errors;
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 5; ++i)
        tasks.push_back(collect(&registry, QStringLiteral("ensureTarnwickRoot"), &creations, &ids, &errors));
    EXPECT_TRUE(registry.task(QStringLiteral("ensureTarnwickRoot")).has_value());
    creations.open();

    ASSERT_TRUE(QTest::qWaitFor([&] { return ids.size() + errors.size() == 5; }, 5000));
    EXPECT_EQ(creations.started.load(), 1);
    EXPECT_EQ(ids, std::vector<QString>(5, QStringLiteral("folder-1")));
    EXPECT_FALSE(registry.task(QStringLiteral("ensureTarnwickRoot")).has_value());

    // Once it has ended, the next caller starts afresh (the gate stays open).
    test::runTask(collect(&registry, QStringLiteral("ensureTarnwickRoot"), &creations, &ids, &errors));
    EXPECT_EQ(creations.started.load(), 2);
    EXPECT_EQ(ids.back(), QStringLiteral("folder-2"));
}

TEST(FolderCreationRegistry, AFailedCreationReachesEveryWaiterAndIsForgotten)
{
    FolderCreationRegistry registry;
    Creations creations;
    creations.fail = true;
    std::vector<QString> ids;
    std::vector<QString> errors;
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(collect(&registry, QStringLiteral("k"), &creations, &ids, &errors));
    creations.open();

    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == 3; }, 5000));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(errors, std::vector<QString>(3, QStringLiteral("Access forbidden.")));
    EXPECT_EQ(creations.started.load(), 1);
    EXPECT_FALSE(registry.task(QStringLiteral("k")).has_value());
}

TEST(FolderCreationRegistry, StoresAndRemovesTasksByKey)
{
    FolderCreationRegistry& registry = FolderCreationRegistry::shared();
    EXPECT_EQ(&registry, &FolderCreationRegistry::shared());
    registry.setTask(QtFuture::makeReadyFuture(QStringLiteral("id")), QStringLiteral("a"));
    ASSERT_TRUE(registry.task(QStringLiteral("a")).has_value());
    EXPECT_EQ(registry.task(QStringLiteral("a"))->result(), QStringLiteral("id"));
    EXPECT_FALSE(registry.task(QStringLiteral("b")).has_value());
    registry.removeTask(QStringLiteral("a"));
    EXPECT_FALSE(registry.task(QStringLiteral("a")).has_value());
}

// Callers on several threads, each resuming on its own loop, all get the one creation's outcome.
TEST(FolderCreationRegistry, CallersOnManyThreadsShareOneCreation)
{
    constexpr int threads = 4;
    constexpr int perThread = 5;
    constexpr int callers = threads * perThread;
    for (bool fail : { false, true }) {
        SCOPED_TRACE(fail ? "failing creation" : "succeeding creation");
        FolderCreationRegistry registry;
        Creations creations;
        creations.fail = fail;
        ThreadOutcomes outcomes;
        {
            std::vector<std::unique_ptr<test::LoopThread>> loops;
            for (int t = 0; t < threads; ++t) {
                loops.push_back(std::make_unique<test::LoopThread>());
                loops.back()->post([&] {
                    for (int i = 0; i < perThread; ++i)
                        collectOnThread(&registry, &creations, &outcomes);
                });
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.joined.load() == callers; }, 30000));
            EXPECT_EQ(creations.started.load(), 1);
            creations.open();
            ASSERT_TRUE(QTest::qWaitFor([&] { return outcomes.count() == callers; }, 30000));
        }
        EXPECT_EQ(creations.started.load(), 1);
        if (fail)
            EXPECT_EQ(outcomes.errors, std::vector<QString>(callers, QStringLiteral("Access forbidden.")));
        else
            EXPECT_EQ(outcomes.ids, std::vector<QString>(callers, QStringLiteral("folder-1")));
        EXPECT_FALSE(registry.task(QStringLiteral("ensureTarnwickRoot")).has_value());
    }
}

} // namespace
} // namespace tarnwick
