#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <type_traits>

namespace tarnwick {

// Runs an operation once more after refreshing the token when its first attempt failed for lack of authorisation.
class TokenRefreshHelper {
public:
    // At most two runs of `operation` and one of `refresh`; throws exactly one error: the first attempt's when it is
    // not an authorisation failure, refresh's, or the second attempt's.
    template <typename T>
    static QCoro::Task<T> withTokenRefresh(
        std::function<QCoro::Task<T>()> operation, std::function<QCoro::Task<void>()> refresh);

    // An "httpStatus" of 401 in the error's user information, or "401" or "unauthorized" (any case) in its full
    // description.
    static bool isUnauthorized(std::exception_ptr error);

    // The error's full description: domain, code, text, user information and underlying error.
    static QString fullDescription(std::exception_ptr error);
};

template <typename T>
QCoro::Task<T> TokenRefreshHelper::withTokenRefresh(
    std::function<QCoro::Task<T>()> operation, std::function<QCoro::Task<void>()> refresh)
{
    std::exception_ptr firstError;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation();
            co_return;
        } else {
            co_return co_await operation();
        }
    } catch (...) {
        firstError = std::current_exception();
    }
    if (!isUnauthorized(firstError))
        std::rethrow_exception(firstError);
    co_await refresh();
    if constexpr (std::is_void_v<T>)
        co_await operation();
    else
        co_return co_await operation();
}

} // namespace tarnwick
