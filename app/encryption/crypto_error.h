#pragma once

#include "core/error.h"

namespace tarnwick {

// Failures of the encryption primitives and of the file decryptor. The set-up wizard maps each case to its own
// message; the descriptions here are for logs only.
class CryptoError : public Error {
public:
    enum class Case { encryptionFailed, decryptionFailed, kdfFailed };

    static constexpr auto domainName = "CryptoError";

    explicit CryptoError(Case errorCase);

    Case errorCase() const { return static_cast<Case>(code()); }
};

} // namespace tarnwick
