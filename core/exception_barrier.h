#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringView>

#include <utility>

namespace tarnwick {

// Where an exception has to stop: queued work, observers and slots that run other components' code, injected
// callbacks called from the event loop, and coroutines nobody awaits. Past such a point an exception would end the
// process (a thread pool or the event loop rethrows it into std::terminate) or vanish unseen (a detached task keeps
// it to itself), so it is logged with the component's tag here and goes no further.
//
// The log line is "<tag> <what> failed: <description>". Core code logs as the rest of core does, on Qt's warning
// channel; the application passes its own log writer.
class ExceptionBarrier {
public:
    using Log = void (*)(const QString& line);

    ExceptionBarrier() = delete;

    static void warn(const QString& line);

    // Logs the exception being handled. Call it from a catch block only.
    static void report(QStringView tag, QStringView what, Log log = &warn) noexcept;

    // Runs `work`; true when it returned, false when it threw and the exception was logged.
    template <typename Work> static bool run(QStringView tag, QStringView what, Work&& work, Log log = &warn) noexcept
    {
        try {
            std::forward<Work>(work)();
            return true;
        } catch (...) {
            report(tag, what, log);
            return false;
        }
    }

    // Lets `task` run on with nobody awaiting it; an exception it ends with is logged instead of lost.
    static void detach(QCoro::Task<void> task, QString tag, QString what, Log log = &warn);
};

} // namespace tarnwick
