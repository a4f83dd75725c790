#pragma once

#include <QDateTime>

namespace tarnwick {

// Wall-clock time, injectable so tests can pin "now".
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The process-wide clock: the system clock unless a test replaced it.
    static Clock& shared();
    static void setSharedForTesting(Clock* clock);
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

} // namespace tarnwick
