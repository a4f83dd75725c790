// A remote folder request under a provider's retry rules: what goes again, what ends at once, and that the failure
// that ends it is the driver's own.

#include "app/engine/concurrency/folder_request_retry.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "test_retry_rules.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// What a driver throws for a failed request: its own "Tarnwick" error around the cause.
std::exception_ptr driverFailure(TarnwickErrorCode code, std::exception_ptr cause)
{
    return std::make_exception_ptr(makeTarnwickError(code, QStringLiteral("Create folder failed"), cause));
}

TEST(FolderRequestRetry, GoesAgainOnlyWhenNothingInTheFailureSaysItIsFinal)
{
    const std::exception_ptr dropped = std::make_exception_ptr(StorageError::network(nullptr));
    struct Case {
        const char* name;
        std::exception_ptr failure;
        int calls; // with five failures in a row and two retries allowed
    };
    const std::vector<Case> cases {
        { "a dropped connection in the driver's failure", driverFailure(TarnwickErrorCode::badRequest, dropped), 3 },
        { "a bare dropped connection", dropped, 3 },
        { "permanent, one level down",
            driverFailure(TarnwickErrorCode::badRequest,
                std::make_exception_ptr(TarnwickError::permanentFailure(QStringLiteral("Conflict"), 409))),
            1 },
        { "refused token, two levels down",
            driverFailure(TarnwickErrorCode::badRequest,
                driverFailure(TarnwickErrorCode::badRequest, std::make_exception_ptr(StorageError::notFound()))),
            1 },
        { "the driver's own verdict: authentication failed", driverFailure(TarnwickErrorCode::unauthorized, dropped),
            1 },
        { "the driver's own verdict: the parent is gone", driverFailure(TarnwickErrorCode::notFound, nullptr), 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeSleeper sleeper;
        int calls = 0;
        std::function<QCoro::Task<QString>()> request = [&calls, &c]() -> QCoro::Task<QString> {
            ++calls;
            std::rethrow_exception(c.failure);
            co_return QString();
        };
        try {
            test::runTask(FolderRequestRetry::run<QString>(std::make_shared<test::TestClassifier>(),
                std::make_shared<test::CountingPolicy>(2), QStringLiteral("a folder"), request));
            ADD_FAILURE() << "no failure came out";
        } catch (...) {
            // The failure comes out as the driver threw it, not rewritten.
            EXPECT_EQ(describeException(std::current_exception()), describeException(c.failure));
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(sleeper.sleeps().size(), size_t(c.calls - 1));
    }
}

TEST(FolderRequestRetry, ALaterAttemptsAnswerIsTheAnswerAndWaitsFollowThePolicy)
{
    test::FakeSleeper sleeper;
    int calls = 0;
    std::function<QCoro::Task<QString>()> request = [&calls]() -> QCoro::Task<QString> {
        if (++calls < 3)
            throw StorageError::network(nullptr);
        co_return QStringLiteral("folder-id");
    };
    EXPECT_EQ(test::runTask(FolderRequestRetry::run<QString>(std::make_shared<test::TestClassifier>(),
                  std::make_shared<test::CountingPolicy>(5), QStringLiteral("a folder"), request)),
        QStringLiteral("folder-id"));
    EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 500ms, 1000ms }));

    // Without the provider's rules the request runs once.
    calls = 0;
    EXPECT_THROW(test::runTask(FolderRequestRetry::run<QString>(nullptr, nullptr, QStringLiteral("a folder"), request)),
        StorageError);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace tarnwick
