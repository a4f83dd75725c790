/*
 * Implements the debounce with a single-shot QTimer whose timeout runs the action.
 */
#include "app/schedule/debouncer.h"

namespace tarnwick {

TimerDebouncer::TimerDebouncer(std::chrono::milliseconds quiet, std::function<void()> action)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(quiet);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(action));
}

void TimerDebouncer::trigger()
{
    // Starting a running timer restarts its full interval.
    m_timer.start();
}

} // namespace tarnwick
