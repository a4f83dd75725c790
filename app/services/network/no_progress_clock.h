#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace tarnwick {

// When a request has gone its time-out without anything moving, in either direction.
//
// Moving is: a byte of the body handed to the connection, a byte of the answer taken from it, or a change in how
// much of what was written the peer has yet to take (a slow reader empties the socket's send queue long after the
// last byte went into it). Once the peer has taken the whole body, the wait for the answer gets an allowance of its
// own on top of the time-out: what a proxy or the server buffered still has to drain before the server can answer,
// and it drains at about the pace it was taken. The allowance is as long as the body took, up to a few time-outs,
// so that a peer that went away is still noticed.
class NoProgressClock {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int longestAnswerAllowanceInTimeouts = 4;

    NoProgressClock(std::chrono::milliseconds timeout, qint64 bodySize);

    void start(Clock::time_point now);
    // The totals of body bytes handed to the connection and answer bytes taken from it.
    void noteCounts(qint64 sent, qint64 received, Clock::time_point now);
    // What the connection holds that the peer has not taken yet.
    void noteUnacknowledged(qint64 bytes, Clock::time_point now);
    // A byte of the answer (its head included) arrived.
    void noteAnswer(Clock::time_point now);

    Clock::time_point deadline() const;
    // Whether what the peer takes of the body still matters: there is a body and its answer has not begun.
    bool watchesSending() const { return m_bodySize > 0 && !m_answered; }
    // Whether the peer has taken the whole body and no answer came yet.
    bool awaitsAnswer() const { return m_bodyTakenAt.has_value() && !m_answered; }

private:
    void moved(Clock::time_point now) { m_lastMoved = now; }

    std::chrono::milliseconds m_timeout;
    qint64 m_bodySize;
    Clock::time_point m_started;
    Clock::time_point m_lastMoved;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    std::optional<qint64> m_unacknowledged;
    std::optional<Clock::time_point> m_bodyTakenAt;
    bool m_answered = false;
};

} // namespace tarnwick
