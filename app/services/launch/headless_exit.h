#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

// The end of a headless job (a scheduled backup or an audit report run without a window). The process ends only
// while it is still headless, and only with its last job: once the user has opened the main window the job's end
// leaves the process running, and a scheduled backup the helper handed to a process running a headless audit is
// not cut short when the audit's slice ends first.
class HeadlessExit {
public:
    HeadlessExit() = delete;

    // `job` has begun; until it finishes, the end of another job does not end the process.
    static void jobStarted(const QString& job);
    // Ends the process (after flushing the log) when it is still headless and no other started job is still
    // running, with the first failing status of its jobs or else `exitCode`; returns whether it does. `job` names
    // the job in the log.
    static bool jobFinished(const QString& job, int exitCode);

    // How the process is ended; the default flushes the log and leaves the event loop with the code.
    using Terminator = std::function<void(int exitCode)>;
    static void setTerminator(Terminator terminator);
    // Forgets the jobs started so far (tests).
    static void resetForTesting();
};

} // namespace tarnwick
