#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

namespace tarnwick {

// Runs blocking work (keyring calls, file decryption) on `pool` and resumes the caller with its result, or rethrows
// its exception: QFuture would otherwise turn a foreign exception into QUnhandledException. A pool of one thread
// runs the work of several callers in the order they asked.
template <typename F> QCoro::Task<std::invoke_result_t<F>> runOnWorker(QThreadPool* pool, F fn)
{
    using Result = std::invoke_result_t<F>;
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value {};
        std::exception_ptr failure;
    };
    QFuture<Outcome> running = QtConcurrent::run(pool, [fn = std::move(fn)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>)
                fn();
            else
                outcome.value.emplace(fn());
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await running;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

// The same on the shared thread pool.
template <typename F> QCoro::Task<std::invoke_result_t<F>> runOnWorker(F fn)
{
    return runOnWorker(QThreadPool::globalInstance(), std::move(fn));
}

} // namespace tarnwick
