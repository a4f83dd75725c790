#include "app/engine/concurrency/folder_creation_registry.h"
#include "core/storage/storage_error.h"
#include "tests/support/run_task.h"

#include <QCoroTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct Creations {
    int started = 0;
    bool fail = false;
};

QCoro::Task<QString> slowCreation(Creations* creations)
{
    ++creations->started;
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (creations->fail)
        throw StorageError::forbidden();
    co_return QStringLiteral("folder-%1").arg(creations->started);
}

QCoro::Task<void> collect(FolderCreationRegistry* registry, QString key, Creations* creations,
    std::vector<QString>* ids, std::vector<QString>* errors)
{
    try {
        std::function<QCoro::Task<QString>()> create = [creations] { return slowCreation(creations); };
        auto shared = registry->sharedCreation(key, create);
        ids->push_back(co_await std::move(shared));
    } catch (const StorageError& error) {
        errors->push_back(error.description());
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

    ASSERT_TRUE(QTest::qWaitFor([&] { return ids.size() + errors.size() == 5; }, 5000));
    EXPECT_EQ(creations.started, 1);
    EXPECT_EQ(ids, std::vector<QString>(5, QStringLiteral("folder-1")));
    EXPECT_FALSE(registry.task(QStringLiteral("ensureTarnwickRoot")).has_value());

    // Once it has ended, the next caller starts afresh.
    test::runTask(collect(&registry, QStringLiteral("ensureTarnwickRoot"), &creations, &ids, &errors));
    EXPECT_EQ(creations.started, 2);
    EXPECT_EQ(ids.back(), QStringLiteral("folder-2"));
}

TEST(FolderCreationRegistry, AFailedCreationReachesEveryWaiterAndIsForgotten)
{
    FolderCreationRegistry registry;
    Creations creations { .fail = true };
    std::vector<QString> ids;
    std::vector<QString> errors;
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(collect(&registry, QStringLiteral("k"), &creations, &ids, &errors));

    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == 3; }, 5000));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(errors, std::vector<QString>(3, QStringLiteral("Access forbidden.")));
    EXPECT_EQ(creations.started, 1);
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

} // namespace
} // namespace tarnwick
