#include "app/engine/concurrency/retry_orchestrator.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/services/network/network_flow_breaker.h"
#include "core/storage/storage_error.h"
#include "test_retry_rules.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

struct Attempts {
    int calls = 0;
    std::vector<int> retries;
    std::vector<QString> retryErrors;
};

RetryOrchestrator orchestrator(int maxRetries)
{
    return RetryOrchestrator(
        std::make_shared<test::TestClassifier>(), std::make_shared<test::CountingPolicy>(maxRetries));
}

RetryOrchestrator::RetryCallback recorder(Attempts* run)
{
    return [run](int number, std::exception_ptr error) -> QCoro::Task<void> {
        run->retries.push_back(number);
        run->retryErrors.push_back(describeException(error));
        co_return;
    };
}

// Fails with `failures` in turn, then answers "done".
std::function<QCoro::Task<QString>()> failing(Attempts* run, std::vector<std::exception_ptr> failures)
{
    return [run, failures]() -> QCoro::Task<QString> {
        const int call = run->calls++;
        if (call < int(failures.size()))
            std::rethrow_exception(failures[size_t(call)]);
        co_return QStringLiteral("done");
    };
}

template <typename E> E expectThrown(const std::function<void()>& body)
{
    try {
        body();
    } catch (const E& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("nothing thrown");
}

class RetryOrchestratorTest : public ::testing::Test {
protected:
    test::FakeSleeper sleeper;
};

TEST_F(RetryOrchestratorTest, GivesUpAfterTheAllowedRetriesWithARetryableFailure)
{
    RetryOrchestrator retry = orchestrator(2);
    Attempts run;
    const auto busy = std::make_exception_ptr(TarnwickError::retryableFailure(QStringLiteral("busy"), 503));
    const TarnwickError error = expectThrown<TarnwickError>([&] {
        test::runTask(retry.execute<QString>(recorder(&run), failing(&run, { busy, busy, busy, busy })));
    });
    EXPECT_EQ(run.calls, 3);
    EXPECT_EQ(run.retries, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 500ms, 1000ms }));
    EXPECT_EQ(error.errorCase(), TarnwickError::Case::retryableFailure);
    EXPECT_EQ(error.reason(), QStringLiteral("Retryable failure (HTTP 503): busy"));
    EXPECT_EQ(error.httpStatus(), 503);
    EXPECT_EQ(error.retryAfter(), std::nullopt);
}

TEST_F(RetryOrchestratorTest, SucceedsOnALaterAttempt)
{
    RetryOrchestrator retry = orchestrator(5);
    Attempts run;
    const auto reset = std::make_exception_ptr(StorageError::network(nullptr));
    const QString result = test::runTask(retry.execute<QString>(recorder(&run), failing(&run, { reset, reset })));
    EXPECT_EQ(result, QStringLiteral("done"));
    EXPECT_EQ(run.calls, 3);
    EXPECT_EQ(run.retries, (std::vector<int> { 1, 2 }));
}

TEST_F(RetryOrchestratorTest, WaitsAsLongAsRetryAfterAsksWhenThatIsLonger)
{
    RetryOrchestrator retry = orchestrator(3);
    Attempts run;
    const auto slowDown
        = std::make_exception_ptr(TarnwickError::retryableFailure(QStringLiteral("Rate limit exceeded"), 429, 30.0));
    const auto quick
        = std::make_exception_ptr(TarnwickError::retryableFailure(QStringLiteral("Rate limit exceeded"), 429, 0.1));
    test::runTask(retry.execute<QString>(recorder(&run), failing(&run, { slowDown, quick })));
    EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 30000ms, 1000ms }));
}

TEST_F(RetryOrchestratorTest, PermanentAndAuthFailuresEndAtOnce)
{
    struct Case {
        std::exception_ptr failure;
        TarnwickError::Case expectedCase;
        QString expectedDescription;
    };
    const std::vector<Case> cases = {
        { std::make_exception_ptr(TarnwickError::permanentFailure(QStringLiteral("Conflict"), 409)),
            TarnwickError::Case::permanentFailure, QStringLiteral("Permanent failure (HTTP 409): Conflict") },
        { std::make_exception_ptr(TarnwickError::authFailure(QStringLiteral("expired"))),
            TarnwickError::Case::authFailure, QStringLiteral("Authentication failure: expired") },
        { std::make_exception_ptr(StorageError::forbidden()), TarnwickError::Case::permanentFailure,
            QStringLiteral("Permanent failure (HTTP 403): Access forbidden.") },
        { std::make_exception_ptr(StorageError::notFound()), TarnwickError::Case::authFailure,
            QStringLiteral("Authentication failure: Item not found.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedDescription.toStdString());
        RetryOrchestrator retry = orchestrator(5);
        Attempts run;
        const TarnwickError error = expectThrown<TarnwickError>(
            [&] { test::runTask(retry.execute<QString>(recorder(&run), failing(&run, { c.failure }))); });
        EXPECT_EQ(error.errorCase(), c.expectedCase);
        EXPECT_EQ(error.description(), c.expectedDescription);
        EXPECT_EQ(run.calls, 1);
        EXPECT_TRUE(run.retries.empty());
    }
    EXPECT_TRUE(sleeper.sleeps().empty());
}

TEST_F(RetryOrchestratorTest, WaitsOutTheNetworkCooldownBeforeTheFirstRun)
{
    // A clock far in the past keeps this cool-down from reaching any other test.
    test::FakeClock clock(QDateTime(QDate(2001, 3, 4), QTime(5, 6), Qt::UTC));
    NetworkFlowBreaker::shared().trip(2.0);
    RetryOrchestrator retry = orchestrator(0);
    Attempts run;
    std::function<QCoro::Task<void>()> operation = [&run]() -> QCoro::Task<void> {
        ++run.calls;
        co_return;
    };
    test::runTask(retry.execute<void>({}, operation));
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 2000ms }));
}

} // namespace
} // namespace tarnwick
