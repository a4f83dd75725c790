#pragma once

#include "core/error.h"

namespace tarnwick {

// Failures of AES-GCM itself: the errors a sealed box or a cipher stream raises.
class CipherError : public Error {
public:
    enum class Case {
        incorrectKeySize, // the key is not 256 bits
        incorrectParameterSize, // a sealed box shorter than nonce and tag, or a nonce or tag of the wrong size
        authenticationFailure, // the tag does not verify: another key, or altered data
        messageTooLong, // more than one GCM message may carry
        underlyingFailure, // the crypto library refused an operation
    };

    static constexpr auto domainName = "CipherError";

    explicit CipherError(Case errorCase, const QString& detail = {});

    Case errorCase() const { return static_cast<Case>(code()); }
};

} // namespace tarnwick
