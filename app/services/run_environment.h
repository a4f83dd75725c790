#pragma once

namespace tarnwick {

// Whether the process runs for design-time previews: the stores switch to temporary files, monitors stay off and
// the log goes to standard output. The same rule as the core library's (PreviewMode): "ENABLE_PREVIEWS" set to
// exactly "1", read from the environment at every call.
bool isRunningForPreviews();

// Whether the process runs under the unit tests: set by the test programs through this variable.
bool isRunningUnitTests();

inline constexpr auto unitTestMarkerVariable = "TARNWICK_UNIT_TESTS";

} // namespace tarnwick
