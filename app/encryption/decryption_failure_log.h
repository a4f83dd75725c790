#pragma once

#include "app/encryption/symmetric_key.h"

#include <exception>

namespace tarnwick {

class KeyLifecycleManager;

// The log lines of a decryption that failed, the same whichever road the encrypted file came by.
class DecryptionFailureLog {
public:
    DecryptionFailureLog() = delete;

    // The master key a decryption needs; a missing one is logged and thrown as CryptoError::decryptionFailed.
    static SymmetricKey masterKey(KeyLifecycleManager& keys);
    static void missingKey();
    // Names what went wrong: a key that does not fit the file, or the error itself.
    static void failed(std::exception_ptr failure);
};

} // namespace tarnwick
