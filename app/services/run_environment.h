#pragma once

#include <QString>

namespace tarnwick {

// Whether the process runs for design-time previews: the stores switch to temporary files, monitors stay off and
// the log goes to standard output. Read from the environment (and the process name) at every call.
bool isRunningForPreviews();

// Whether the process runs under the unit tests: set by the test programs through this variable.
bool isRunningUnitTests();

inline constexpr auto unitTestMarkerVariable = "TARNWICK_UNIT_TESTS";

namespace detail {
// The process's short name, as the preview test sees it.
QString processName();
} // namespace detail

} // namespace tarnwick
