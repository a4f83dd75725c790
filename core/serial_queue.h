#pragma once

#include <QString>
#include <QThreadPool>

#include <chrono>
#include <functional>

namespace tarnwick {

// Work items run one at a time, in the order they were queued, on one background thread named after the label. The
// thread ends after `idleExpiry` without work and starts again with the next item.
class SerialQueue {
public:
    static constexpr std::chrono::milliseconds defaultIdleExpiry { 30000 };

    explicit SerialQueue(QString label, std::chrono::milliseconds idleExpiry = defaultIdleExpiry);
    // Waits for the queued work to finish.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    // An exception `work` throws is logged and goes no further; the queue runs on.
    void async(std::function<void()> work);
    // Queues `work` and blocks until it has run. Never call it from work running on this queue.
    void sync(const std::function<void()>& work);
    // Blocks until everything queued so far has run.
    void waitUntilIdle();

    bool isCurrent() const;

private:
    QString m_label;
    QThreadPool m_pool;
};

} // namespace tarnwick
