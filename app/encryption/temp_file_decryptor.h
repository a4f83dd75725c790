#pragma once

#include "app/encryption/crypto_service.h"

#include <QString>

namespace tarnwick {

class KeyLifecycleManager;

// Turns a downloaded file into plaintext at its destination; files without the encrypted header pass through
// unchanged. Streams through a hidden file beside the destination (mode 0600) and moves it into place only after the whole
// file has been read and, for an encrypted file, its tag verified: on any failure the destination is left as it
// was and the temporary file is removed. Memory stays a few MiB whatever the file size. Synchronous; callers run
// it on a worker thread. The downloaded file is never removed here.
class TempFileDecryptor final {
public:
    // Uses KeyLifecycleManager::shared().
    TempFileDecryptor();
    explicit TempFileDecryptor(KeyLifecycleManager& keys);

    static TempFileDecryptor& shared();

    // Throws FileSystemError (read, write, move), CryptoError::decryptionFailed when there is no master key, and
    // CipherError: authenticationFailure for another key or altered data, incorrectParameterSize for a box shorter
    // than nonce and tag, messageTooLong past the GCM limit.
    void decryptFile(const QString& sourcePath, const QString& destinationPath) const;

private:
    CryptoService m_crypto;
    KeyLifecycleManager& m_keys;
};

} // namespace tarnwick
