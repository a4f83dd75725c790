#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <exception>
#include <memory>

namespace tarnwick {

// One run of an operation that callers arriving while it runs await, sharing its outcome, instead of starting
// another (a token renewal, for example).
struct SingleFlight {
    QPromise<void> promise;
    QFuture<void> done;
    std::exception_ptr failure;
};

// Awaits the flight held in `owner`'s `slot` when there is one; otherwise runs `owner`'s `body` as the new flight.
// Either way ends with the flight's outcome. The owner may go away while the body runs; waiting callers still hear
// the outcome. A member function rather than a callable, so that no coroutine lambda is stored.
template <typename Owner>
QCoro::Task<void> joinOrRunSingleFlight(
    QPointer<Owner> owner, std::shared_ptr<SingleFlight> Owner::*slot, QCoro::Task<void> (Owner::*body)())
{
    const std::shared_ptr<SingleFlight> running = (*owner).*slot;
    if (running) {
        co_await running->done;
        if (running->failure)
            std::rethrow_exception(running->failure);
        co_return;
    }
    const auto flight = std::make_shared<SingleFlight>();
    flight->done = flight->promise.future();
    flight->promise.start();
    (*owner).*slot = flight;
    try {
        auto performing = ((*owner).*body)();
        co_await std::move(performing);
    } catch (...) {
        flight->failure = std::current_exception();
    }
    if (owner && (*owner).*slot == flight)
        ((*owner).*slot).reset();
    flight->promise.finish();
    if (flight->failure)
        std::rethrow_exception(flight->failure);
}

} // namespace tarnwick
