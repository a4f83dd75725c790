#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

namespace tarnwick {

// Runs blocking work (keyring calls, file reading and hashing, decryption) on the shared thread pool and resumes the
// caller with its result, or rethrows its exception: QFuture would otherwise turn a foreign exception into
// QUnhandledException.
template <typename F> QCoro::Task<std::invoke_result_t<F>> runOnWorker(F fn)
{
    using Result = std::invoke_result_t<F>;
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value {};
        std::exception_ptr failure;
    };
    QFuture<Outcome> running = QtConcurrent::run([fn = std::move(fn)]() mutable {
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

} // namespace tarnwick
