#pragma once

// How late the main thread's event loop gets while a benchmark runs something on it.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace tarnwick::bench {

// Runs the event loop until `done` holds or `timeoutMs` passed; false on the timeout. Not QTest::qWaitFor: it sleeps
// 10 ms between its passes over the events, which would stall the run being measured and count as lateness.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// How late each tick of a repeating timer comes, from start() to stop().
class TickLateness {
public:
    static constexpr int tickMs = 10;

    TickLateness()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(tickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_lateMs.push_back(std::max(0.0, double(now - m_last) / 1e6 - tickMs));
            m_last = now;
        });
    }

    void start()
    {
        m_lateMs.clear();
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    // The lateness below which `fraction` of the ticks came.
    double percentile(double fraction) const
    {
        if (m_lateMs.empty())
            return -1;
        std::vector<double> sorted = m_lateMs;
        std::sort(sorted.begin(), sorted.end());
        const auto index = std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())));
        return sorted[index];
    }
    size_t ticks() const { return m_lateMs.size(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_lateMs;
};

} // namespace tarnwick::bench
