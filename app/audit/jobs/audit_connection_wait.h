#pragma once

namespace tarnwick {

// While the active provider is signed out or the computer is offline, audit work in this process waits instead of
// trying at every tick: the first attempt that finds no connection records the deferral once (the reason, its change
// notification and one log line), and nothing is tried again until a sign-in or the network announces a change
// (BackupAuditReportJobRunner::connectivityMayHaveChanged). Main thread.
class AuditConnectionWait {
public:
    AuditConnectionWait() = delete;

    static bool isWaiting();
    // Starts waiting; records the deferral when this process was not waiting yet.
    static void begin();
    // Stops waiting and removes the stored deferral when it is this one (another process may have stored it).
    // Answers whether this process was waiting.
    static bool end();
};

} // namespace tarnwick
