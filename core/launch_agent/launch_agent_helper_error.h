#pragma once

#include "core/error.h"

namespace tarnwick {

// A property-list file whose top level is not a dictionary.
class LaunchAgentHelperError : public Error {
public:
    enum class Case { invalidPlist };

    static LaunchAgentHelperError invalidPlist();

    Case errorCase() const { return static_cast<Case>(code()); }
    bool operator==(const LaunchAgentHelperError& other) const { return code() == other.code(); }

private:
    LaunchAgentHelperError(Case errorCase, const QString& description);
};

} // namespace tarnwick
