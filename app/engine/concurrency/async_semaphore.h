#pragma once

#include "core/cancellation_token.h"

#include <QCoroTask>
#include <QPromise>

#include <deque>
#include <memory>
#include <mutex>

namespace tarnwick {

// A counting semaphore for coroutines. Waiters get their permit strictly in the order they began to wait; a
// permit given back passes straight to the oldest waiter. Safe to use from any thread; a waiter resumes on its own
// thread's event loop.
class AsyncSemaphore {
public:
    explicit AsyncSemaphore(int value);
    // Waiters still suspended are released without a permit: wait() throws TarnwickError::aborted(), the
    // cancellable wait answers false.
    ~AsyncSemaphore();
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    // Returns once a permit is taken. Throws TarnwickError::aborted() when the semaphore is destroyed first.
    QCoro::Task<void> wait();
    // Like wait(), but gives up when `cancellation` is cancelled or the semaphore is destroyed first: false, and no
    // permit is held.
    QCoro::Task<bool> wait(CancellationToken cancellation);
    // Gives a permit back, to the oldest waiter when there is one.
    void signal();

    int value() const;
    int waiterCount() const;

private:
    struct Waiter {
        QPromise<bool> granted;
    };

    // Takes a waiter out of the line and releases it without a permit; false when it already had one.
    bool withdraw(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex m_mutex;
    int m_value;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
};

} // namespace tarnwick
