#pragma once

#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "core/cancellation_token.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// The meeting point of an operation racing its time limit.
class TimeLimitRace : public QObject {
    Q_OBJECT
public:
    bool settled = false;

    void settle()
    {
        if (settled)
            return;
        settled = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();
};

namespace detail {

template <typename T> struct TimeLimitState {
    TimeLimitRace race;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> runToState(std::shared_ptr<TimeLimitState<T>> state, std::function<QCoro::Task<T>()> operation)
{
    try {
        QCoro::Task<T> running = operation();
        state->value.emplace(co_await std::move(running));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->race.settle();
}

} // namespace detail

// Runs `operation` and returns its result, or throws BackupAuditReportGenerationError::timedOut when `limit`
// (raised to one second) passes first, or TaskCancellationError when `cancellation` fires first. An operation left
// behind keeps running on its own and its result is dropped, so it must hold what it uses.
template <typename T>
QCoro::Task<T> withTimeout(
    std::chrono::milliseconds limit, CancellationToken cancellation, std::function<QCoro::Task<T>()> operation)
{
    if (cancellation.isCancelled())
        throw TaskCancellationError();
    const std::chrono::milliseconds effective = std::max(limit, std::chrono::milliseconds(1000));
    auto state = std::make_shared<detail::TimeLimitState<T>>();
    QCoro::Task<void> running = detail::runToState<T>(state, std::move(operation));
    if (!state->done) {
        // Both belong to the race and hold nothing of the state, so an operation that ends first frees them with
        // it at once. A timer holding the state would keep it, and a timer of the time limit, for the whole limit:
        // thousands of them in a large job, each making the next timer of the thread slower to add.
        TimeLimitRace* race = &state->race;
        auto* limitTimer = new QTimer(race);
        limitTimer->setSingleShot(true);
        QObject::connect(limitTimer, &QTimer::timeout, race, &TimeLimitRace::settle);
        limitTimer->start(effective);
        cancellation.onCancelled(race, [race] { race->settle(); });
        if (!state->race.settled) {
            auto settled = qCoro(&state->race, &TimeLimitRace::finished);
            co_await std::move(settled);
        }
    }
    if (state->done) {
        if (state->error)
            std::rethrow_exception(state->error);
        co_return std::move(*state->value);
    }
    if (cancellation.isCancelled())
        throw TaskCancellationError();
    throw BackupAuditReportGenerationError(BackupAuditReportGenerationError::Case::timedOut);
}

} // namespace tarnwick
