#pragma once

#include "app/encryption/key_lifecycle_manager.h"
#include "core/error.h"

namespace tarnwick {

// A file that was not uploaded because encryption is on but no usable master key could be had: it must never
// leave the computer unencrypted instead. Retrying within the same run does not help.
class EncryptionUnavailableError : public Error {
public:
    enum class Case {
        keyUnavailable = 1, // the keyring could not be read (locked, missing)
        keyMissing = 2, // the keyring holds no master key for the active account
    };

    static constexpr auto domainName = "EncryptionUnavailable";

    explicit EncryptionUnavailableError(Case errorCase);

    Case errorCase() const { return static_cast<Case>(code()); }

    // Whether an upload in this state is encrypted first: off uploads the file as it is, active encrypts it. With
    // encryption on and no usable key it throws, so that nothing goes up in the clear.
    static bool requiresEncryption(EncryptionState state);
};

} // namespace tarnwick
