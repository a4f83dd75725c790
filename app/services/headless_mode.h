#pragma once

#include <atomic>

namespace tarnwick {

// Set by the application shell when it launches without a window, cleared when the user asks for the main
// interface. The log writer reads it once, when it is built.
inline std::atomic<bool> isHeadlessMode { false };

} // namespace tarnwick
