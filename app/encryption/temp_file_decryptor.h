#pragma once

#include "app/encryption/crypto_service.h"

#include <QString>

namespace tarnwick {

class KeyLifecycleManager;
class PosixFile;

// Turns a downloaded file into plaintext at its destination; files without the encrypted header pass through
// unchanged. Streams through a hidden file beside the destination (mode 0600), never through the temporary folder,
// and moves it into place only after the whole file has been read, flushed to disk and, for an encrypted file, its
// tag verified: on any failure the destination is left as it was and the hidden file is removed. Memory stays a
// few MiB whatever the file size. Synchronous; callers run it on a worker thread.
class TempFileDecryptor final {
public:
    // Uses KeyLifecycleManager::shared().
    TempFileDecryptor();
    explicit TempFileDecryptor(KeyLifecycleManager& keys);

    static TempFileDecryptor& shared();

    // Throws FileSystemError (read, write, move), CryptoError::decryptionFailed when there is no master key, and
    // CipherError: authenticationFailure for another key or altered data, incorrectParameterSize for a box shorter
    // than nonce and tag, messageTooLong past the GCM limit.
    // The downloaded file is never removed.
    void decryptFile(const QString& sourcePath, const QString& destinationPath) const;
    // The same for a download written beside its destination: a plain one is flushed and renamed into place as it
    // is, so that its bytes are written once, and is then gone; an encrypted one is decrypted as above and stays for
    // the caller to remove. Throws as decryptFile does.
    void deliverDownload(const QString& downloadedPath, const QString& destinationPath) const;

private:
    // What becomes of a source that is not encrypted: copied beside the destination, or itself renamed into place.
    enum class PlainSource { copy, rename };
    void deliver(const QString& sourcePath, const QString& destinationPath, PlainSource plain) const;
    void decrypt(PosixFile& source, qint64 size, char* buffer, const QString& destinationPath) const;

    CryptoService m_crypto;
    KeyLifecycleManager& m_keys;
};

} // namespace tarnwick
