#include "core/error.h"
#include "core/storage/token_refresh_helper.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarnwick;
using tarnwick::test::runTask;

namespace {

std::exception_ptr errorWith(int code, const char* text, QVariantMap userInfo = {})
{
    return std::make_exception_ptr(
        Error(QStringLiteral("Test"), code, QString::fromUtf8(text), nullptr, std::move(userInfo)));
}

// An operation that answers from a script: an exception to throw, or a value.
struct ScriptedOperation {
    std::vector<std::exception_ptr> failures;
    int runs = 0;

    std::function<QCoro::Task<int>()> operation()
    {
        return [this]() -> QCoro::Task<int> {
            const int run = runs++;
            if (run < static_cast<int>(failures.size()) && failures[run])
                std::rethrow_exception(failures[run]);
            co_return 100 + run;
        };
    }
};

} // namespace

TEST(TokenRefreshHelper, RecognisesAuthorisationFailures)
{
    struct Case {
        const char* label;
        std::exception_ptr error;
        bool unauthorized;
    };
    const std::vector<Case> cases {
        { "httpStatus 401 in user info", errorWith(1, "Request failed", { { QStringLiteral("httpStatus"), 401 } }),
            true },
        { "httpStatus 403 in user info", errorWith(1, "Request failed", { { QStringLiteral("httpStatus"), 403 } }),
            false },
        { "401 in the text", errorWith(1, "HTTP 401 from server"), true },
        { "401 as the code", errorWith(401, "Request failed"), true },
        { "unauthorized in mixed case", errorWith(1, "Token UnAuthorized"), true },
        { "plain 403", errorWith(403, "Permission denied"), false },
        { "standard exception", std::make_exception_ptr(std::runtime_error("unauthorized client")), true },
        { "no error", nullptr, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(TokenRefreshHelper::isUnauthorized(c.error), c.unauthorized);
    }
}

TEST(TokenRefreshHelper, RetriesOnceAfterRefreshingOnAnAuthorisationFailure)
{
    ScriptedOperation script { { errorWith(1, "401") } };
    int refreshes = 0;
    const int value = runTask(TokenRefreshHelper::withTokenRefresh<int>(script.operation(), [&]() -> QCoro::Task<void> {
        ++refreshes;
        co_return;
    }));
    EXPECT_EQ(value, 101);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(script.runs, 2);
}

TEST(TokenRefreshHelper, ASecondAuthorisationFailureIsThrownWithoutAThirdAttempt)
{
    ScriptedOperation script { { errorWith(1, "first 401"), errorWith(2, "second 401") } };
    int refreshes = 0;
    try {
        runTask(TokenRefreshHelper::withTokenRefresh<int>(script.operation(), [&]() -> QCoro::Task<void> {
            ++refreshes;
            co_return;
        }));
        FAIL() << "expected the second error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 2);
    }
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(script.runs, 2);
}

TEST(TokenRefreshHelper, OtherFailuresPassWithoutARefresh)
{
    ScriptedOperation script { { errorWith(5, "disk full") } };
    int refreshes = 0;
    EXPECT_THROW(runTask(TokenRefreshHelper::withTokenRefresh<int>(script.operation(),
                     [&]() -> QCoro::Task<void> {
                         ++refreshes;
                         co_return;
                     })),
        Error);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(script.runs, 1);
}

TEST(TokenRefreshHelper, AFailingRefreshEndsItWithRefreshsError)
{
    ScriptedOperation script { { errorWith(1, "401") } };
    try {
        runTask(TokenRefreshHelper::withTokenRefresh<int>(script.operation(), []() -> QCoro::Task<void> {
            throw Error(QStringLiteral("Refresh"), 9, QStringLiteral("refresh token revoked"));
            co_return;
        }));
        FAIL() << "expected the refresh error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 9);
    }
    EXPECT_EQ(script.runs, 1);
}

TEST(TokenRefreshHelper, WorksForOperationsWithoutAResult)
{
    int runs = 0;
    int refreshes = 0;
    runTask(TokenRefreshHelper::withTokenRefresh<void>(
        [&]() -> QCoro::Task<void> {
            if (runs++ == 0)
                throw Error(QStringLiteral("Test"), 1, QStringLiteral("HTTP 401"));
            co_return;
        },
        [&]() -> QCoro::Task<void> {
            ++refreshes;
            co_return;
        }));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(refreshes, 1);
}
