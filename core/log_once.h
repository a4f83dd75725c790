#pragma once

#include <QString>

namespace tarnwick {

// Remembers which conditions this process has already logged, so that a value read again and again (a damaged
// preference, an out-of-range count) is reported the first time only.
class LogOnce {
public:
    LogOnce() = delete;

    // True the first time `subject` is asked for in this process; any thread.
    static bool first(const QString& subject);
};

} // namespace tarnwick
