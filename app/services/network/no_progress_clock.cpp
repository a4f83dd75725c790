#include "app/services/network/no_progress_clock.h"

#include <algorithm>

namespace tarnwick {

NoProgressClock::NoProgressClock(std::chrono::milliseconds timeout, qint64 bodySize)
    : m_timeout(timeout)
    , m_bodySize(bodySize)
{
}

void NoProgressClock::start(Clock::time_point now)
{
    m_started = now;
    m_lastMoved = now;
    m_sent = 0;
    m_received = 0;
    m_unacknowledged.reset();
    m_bodyTakenAt.reset();
    m_answered = false;
}

void NoProgressClock::noteCounts(qint64 sent, qint64 received, Clock::time_point now)
{
    if (sent == m_sent && received == m_received)
        return;
    m_sent = sent;
    m_received = received;
    moved(now);
}

void NoProgressClock::noteUnacknowledged(qint64 bytes, Clock::time_point now)
{
    if (m_unacknowledged && *m_unacknowledged != bytes)
        moved(now);
    m_unacknowledged = bytes;
    if (bytes == 0 && m_bodySize > 0 && m_sent >= m_bodySize && !m_bodyTakenAt)
        m_bodyTakenAt = now;
}

void NoProgressClock::noteAnswer(Clock::time_point now)
{
    moved(now);
    if (m_bodyTakenAt)
        m_answered = true;
}

NoProgressClock::Clock::time_point NoProgressClock::deadline() const
{
    Clock::time_point deadline = m_lastMoved + m_timeout;
    if (awaitsAnswer()) {
        const auto bodyTook = std::chrono::duration_cast<std::chrono::milliseconds>(*m_bodyTakenAt - m_started);
        deadline += std::min(bodyTook, m_timeout * longestAnswerAllowanceInTimeouts);
    }
    return deadline;
}

} // namespace tarnwick
