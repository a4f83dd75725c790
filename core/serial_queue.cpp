#include "core/serial_queue.h"

#include "core/exception_barrier.h"

#include <future>

namespace tarnwick {

namespace {
thread_local const SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(QString label, std::chrono::milliseconds idleExpiry)
    : m_label(std::move(label))
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(static_cast<int>(idleExpiry.count()));
    // The pool names its thread after itself when it creates it, and again at every restart after an expiry.
    m_pool.setObjectName(m_label);
}

SerialQueue::~SerialQueue()
{
    m_pool.waitForDone();
}

void SerialQueue::async(std::function<void()> work)
{
    // The worker is never renamed from here: its QThread object belongs to whichever thread first queued work, and
    // Qt ties its properties to that thread's memory, which is gone once that thread has ended (a pool thread ends
    // after 30 s idle). Writing the name then reads freed memory and crashes.
    m_pool.start([this, work = std::move(work)] {
        currentQueue = this;
        // The pool would rethrow into std::terminate, and the work after this item would never run.
        try {
            work();
        } catch (...) {
            ExceptionBarrier::report(u"[SerialQueue]", QStringLiteral("Work on %1").arg(m_label));
        }
        currentQueue = nullptr;
    });
}

void SerialQueue::sync(const std::function<void()>& work)
{
    Q_ASSERT(!isCurrent());
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    async([&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void SerialQueue::waitUntilIdle()
{
    sync([] {});
}

bool SerialQueue::isCurrent() const
{
    return currentQueue == this;
}

} // namespace tarnwick
