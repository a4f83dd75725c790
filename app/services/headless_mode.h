#pragma once

#include <atomic>

namespace tarnwick {

// Set by the application shell when it launches without a window, cleared when the user asks for the main
// interface. The log writer reads it once, when it is built.
inline std::atomic<bool> isHeadlessMode { false };

// The helper's launch handshake for a scheduled backup, or for an audit report, was accepted at start-up. Cleared
// together with isHeadlessMode when the user asks for the main interface.
inline std::atomic<bool> launchedViaSchedulerHandshake { false };
inline std::atomic<bool> launchedViaAuditHandshake { false };

} // namespace tarnwick
