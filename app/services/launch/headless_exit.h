#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

// The end of a headless job (a scheduled backup or an audit report run without a window). The process ends only
// while it is still headless: once the user has opened the main window, the job's end leaves the process running.
class HeadlessExit {
public:
    HeadlessExit() = delete;

    // Ends the process with `exitCode` (after flushing the log) when it is still headless; returns whether it does.
    // `job` names the job in the log.
    static bool jobFinished(const QString& job, int exitCode);

    // How the process is ended; the default flushes the log and leaves the event loop with the code.
    using Terminator = std::function<void(int exitCode)>;
    static void setTerminator(Terminator terminator);
};

} // namespace tarnwick
