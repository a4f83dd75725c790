#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <mutex>

namespace tarnwick {

// An outcome that coroutines wait for and that is settled exactly once, with success or with a failure: the wait
// of a sign-in for its redirect, and the callers that join one token refresh. Safe to settle from any thread; a
// waiter resumes on its own thread's event loop.
class OneShotCompletion {
public:
    OneShotCompletion();
    OneShotCompletion(const OneShotCompletion&) = delete;
    OneShotCompletion& operator=(const OneShotCompletion&) = delete;

    // Settles the outcome; false, and nothing changes, when it was settled before.
    bool finish(std::exception_ptr failure = nullptr);
    bool isFinished() const;

    // Returns once the outcome is settled, rethrowing its failure.
    static QCoro::Task<void> wait(std::shared_ptr<OneShotCompletion> completion);

private:
    mutable std::mutex m_mutex;
    QPromise<void> m_promise;
    QFuture<void> m_future;
    bool m_finished = false;
    std::exception_ptr m_failure;
};

} // namespace tarnwick
