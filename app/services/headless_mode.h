#pragma once

#include <atomic>

namespace tarnwick {

// Set by the application shell when it launches without a window, cleared when the user asks for the main
// interface. The log writer reads it once, when it is built.
inline std::atomic<bool> isHeadlessMode { false };

// Whether the process runs without its window now. The shell decides it at start-up from the launch and ends it for
// good when the user opens the main window. Every part that asks after start-up asks here, never the launch
// arguments or the environment, which still say headless once the window is open.
inline bool isHeadlessNow()
{
    return isHeadlessMode.load();
}

// The helper's launch handshake for a scheduled backup, or for an audit report, was accepted at start-up. Cleared
// together with isHeadlessMode when the user asks for the main interface.
inline std::atomic<bool> launchedViaSchedulerHandshake { false };
inline std::atomic<bool> launchedViaAuditHandshake { false };

} // namespace tarnwick
