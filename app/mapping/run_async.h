#pragma once

#include "core/serial_queue.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace tarnwick {

// Suspends the calling coroutine while `fn` runs on `queue`, then hands back its result or rethrows its exception.
// The caller waits as long as the queue is busy.
template <typename F> QCoro::Task<std::invoke_result_t<F>> runAsync(SerialQueue& queue, F fn)
{
    using Result = std::invoke_result_t<F>;
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value {};
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    queue.async([outcome, promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                fn();
            else
                outcome->value.emplace(fn());
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        promise->finish();
    });
    co_await done;
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome->value);
}

} // namespace tarnwick
