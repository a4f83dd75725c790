#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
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

    // One run of `work` at a time: a caller arriving while the run kept in `running` goes on joins it, otherwise it
    // starts a run and keeps it there until it ends. Either way it returns with that run's outcome. `running` is only
    // touched on the caller's thread and must outlive the run.
    static QCoro::Task<void> joinOrRun(
        std::shared_ptr<OneShotCompletion>& running, std::function<QCoro::Task<void>()> work);

private:
    mutable std::mutex m_mutex;
    QPromise<void> m_promise;
    QFuture<void> m_future;
    bool m_finished = false;
    std::exception_ptr m_failure;
};

} // namespace tarnwick
