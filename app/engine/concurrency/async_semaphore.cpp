#include "app/engine/concurrency/async_semaphore.h"

#include "app/engine/errors/tarnwick_error.h"

#include <QCoroFuture>
#include <QObject>

#include <algorithm>

namespace tarnwick {

namespace {

void resolve(QPromise<bool>& promise, bool granted)
{
    promise.addResult(granted);
    promise.finish();
}

} // namespace

AsyncSemaphore::AsyncSemaphore(int value)
    : m_value(value)
{
}

AsyncSemaphore::~AsyncSemaphore()
{
    std::deque<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard guard(m_mutex);
        waiters.swap(m_waiters);
    }
    for (const auto& waiter : waiters)
        resolve(waiter->granted, false);
}

QCoro::Task<void> AsyncSemaphore::wait()
{
    QFuture<bool> granted;
    {
        std::lock_guard guard(m_mutex);
        if (m_value >= 1) {
            --m_value;
            co_return;
        }
        auto waiter = std::make_shared<Waiter>();
        waiter->granted.start();
        granted = waiter->granted.future();
        m_waiters.push_back(std::move(waiter));
    }
    // Released by the destructor: the semaphore, and with it the permit, is gone.
    if (!co_await granted)
        throw TarnwickError::aborted();
}

QCoro::Task<bool> AsyncSemaphore::wait(CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        co_return false;
    auto waiter = std::make_shared<Waiter>();
    QFuture<bool> granted;
    {
        std::lock_guard guard(m_mutex);
        if (m_value >= 1) {
            --m_value;
            co_return true;
        }
        waiter->granted.start();
        granted = waiter->granted.future();
        m_waiters.push_back(waiter);
    }
    // The context lives on this frame, so the handler cannot outlast the wait.
    QObject context;
    cancellation.onCancelled(&context, [this, waiter] { withdraw(waiter); });
    if (cancellation.isCancelled())
        withdraw(waiter);
    const bool result = co_await granted;
    co_return result;
}

bool AsyncSemaphore::withdraw(const std::shared_ptr<Waiter>& waiter)
{
    {
        std::lock_guard guard(m_mutex);
        const auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
        if (it == m_waiters.end())
            return false;
        m_waiters.erase(it);
    }
    resolve(waiter->granted, false);
    return true;
}

void AsyncSemaphore::signal()
{
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard guard(m_mutex);
        if (m_waiters.empty()) {
            ++m_value;
            return;
        }
        next = std::move(m_waiters.front());
        m_waiters.pop_front();
    }
    resolve(next->granted, true);
}

int AsyncSemaphore::value() const
{
    std::lock_guard guard(m_mutex);
    return m_value;
}

int AsyncSemaphore::waiterCount() const
{
    std::lock_guard guard(m_mutex);
    return static_cast<int>(m_waiters.size());
}

} // namespace tarnwick
