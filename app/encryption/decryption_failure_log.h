#pragma once

#include <exception>

namespace tarnwick {

// The log lines of a decryption that failed, the same whichever road the encrypted file came by.
class DecryptionFailureLog {
public:
    DecryptionFailureLog() = delete;

    static void missingKey();
    // Names what went wrong: a key that does not fit the file, or the error itself.
    static void failed(std::exception_ptr failure);
};

} // namespace tarnwick
