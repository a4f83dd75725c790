#pragma once

#include <QObject>
#include <QThread>

#include <functional>

namespace tarnwick::test {

// A thread running its own event loop, so that coroutines started there also resume there. Stops its loop and
// joins when it goes away.
class LoopThread {
public:
    LoopThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~LoopThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Runs `fn` on the thread's loop.
    void post(std::function<void()> fn) { QMetaObject::invokeMethod(&m_context, std::move(fn)); }

private:
    QThread m_thread;
    QObject m_context;
};

} // namespace tarnwick::test
