#include "core/sleeper.h"

#include <QCoroTimer>
#include <QTimer>

#include <atomic>

namespace tarnwick {

namespace {
    TimerSleeper timerSleeper;
    std::atomic<Sleeper*> sharedSleeper { nullptr };
}

Sleeper& Sleeper::shared()
{
    Sleeper* sleeper = sharedSleeper.load();
    return sleeper ? *sleeper : timerSleeper;
}

void Sleeper::setSharedForTesting(Sleeper* sleeper)
{
    sharedSleeper.store(sleeper);
}

QCoro::Task<void> Sleeper::sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation)
{
    if (!cancellation.isCancelled())
        co_await sleep(duration);
}

QCoro::Task<void> TimerSleeper::sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation)
{
    if (duration.count() <= 0 || cancellation.isCancelled())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // Cancelling fires the timer at once; the handler runs on the timer's thread whoever cancels.
    const QMetaObject::Connection connection = cancellation.onCancelled(&timer, [&timer] { timer.start(0); });
    timer.start(duration);
    if (cancellation.isCancelled())
        timer.start(0);
    co_await timer;
    QObject::disconnect(connection);
}

QCoro::Task<void> TimerSleeper::sleep(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0)
        co_return;
    co_await QCoro::sleepFor(duration);
}

} // namespace tarnwick
