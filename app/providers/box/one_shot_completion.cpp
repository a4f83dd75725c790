/*
 * Settles a QPromise-backed future once, with a mutex guarding the finished flag and the stored
 * failure. wait() awaits the future and then rethrows whatever failure finish() recorded.
 */
#include "app/providers/box/one_shot_completion.h"

#include <QCoroFuture>

namespace tarnwick {

OneShotCompletion::OneShotCompletion()
    : m_future(m_promise.future())
{
    m_promise.start();
}

bool OneShotCompletion::finish(std::exception_ptr failure)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_finished)
            return false;
        m_finished = true;
        m_failure = std::move(failure);
    }
    // The promise is finished outside the lock, after the flag and failure are written, so a
    // resumed waiter reads the settled values.
    m_promise.finish();
    return true;
}

bool OneShotCompletion::isFinished() const
{
    const std::lock_guard lock(m_mutex);
    return m_finished;
}

QCoro::Task<void> OneShotCompletion::wait(std::shared_ptr<OneShotCompletion> completion)
{
    // The shared_ptr parameter keeps the completion alive across the suspension, even if the
    // settler drops its reference.
    QFuture<void> settled = completion->m_future;
    co_await settled;
    std::exception_ptr failure;
    {
        const std::lock_guard lock(completion->m_mutex);
        failure = completion->m_failure;
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tarnwick
