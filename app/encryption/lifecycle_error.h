#pragma once

#include "core/error.h"

namespace tarnwick {

// Failures of the master-key lifecycle; the set-up wizard maps each case to its own message.
class LifecycleError : public Error {
public:
    enum class Case { invalidConfigFormat, incorrectPassword, incorrectRecoveryPhrase };

    static constexpr auto domainName = "LifecycleError";

    explicit LifecycleError(Case errorCase, const QString& detail = {});

    Case errorCase() const { return static_cast<Case>(code()); }
};

} // namespace tarnwick
