#pragma once

namespace tarnwick {

// Whether the process runs for design-time previews, in which stores use temporary files and monitors stay off.
//
// The one rule both programs and every layer share: the variable "ENABLE_PREVIEWS" set to exactly "1". Nothing else
// (other values, other variables, the process name) switches it on, so no ordinary launch can fall into it by
// accident. Read from the environment at every call; any thread.
class PreviewMode {
public:
    static constexpr auto variable = "ENABLE_PREVIEWS";

    static bool isActive();
};

} // namespace tarnwick
