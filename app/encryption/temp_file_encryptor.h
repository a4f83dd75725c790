#pragma once

#include "app/encryption/crypto_service.h"

#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

class GrowingEncryptedCopy;
class KeyLifecycleManager;
class SymmetricKey;

// An encrypted copy waiting to be uploaded, and the action that removes it (run it on every way out of the upload).
struct EncryptedCopy {
    QString path;
    std::function<void()> cleanup;
};

// Writes the encrypted copy of a file to the private temporary folder, streaming it, so a file of any size costs
// the same few MiB of memory. Synchronous; callers run it on WholeFileWork's pool, since it takes as long as the
// file.
class TempFileEncryptor final {
public:
    // Uses KeyLifecycleManager::shared().
    TempFileEncryptor();
    explicit TempFileEncryptor(KeyLifecycleManager& keys);

    static TempFileEncryptor& shared();

    // The copy is named `name` with ".enc" appended unless it already ends so, or a new upper-case UUID with ".enc"
    // when no name is given, in a private folder of its own (so two copies of the same name never meet) that is
    // named for this program (OwnedTemporaryFiles). The file is created with mode 0600 and removed again when
    // anything fails.
    //
    // Throws KeychainError when there is no master key (before anything is read or written), FileSystemError for
    // an unreadable source, an unwritable copy or a name that is not a plain file name, CipherError
    // (messageTooLong) for a file past the GCM limit, and StorageError::cancelled() when the application quits
    // meanwhile.
    EncryptedCopy encryptToTempFile(const QString& sourcePath, const QString& name = {}) const;

    // Starts the same encrypted form of the `length` bytes of the file open as `sourceDescriptor` (standing at its
    // start; the copy reads through a duplicate that shares its position, so the caller reads nothing through it
    // meanwhile), kept in memory as far as an upload needs it, and answers it while a thread of its own still makes
    // it.
    // `sourcePath` names the file in errors. Throws as encryptToTempFile() does for what is known before writing.
    std::shared_ptr<GrowingEncryptedCopy> startEncryptedCopy(
        int sourceDescriptor, const QString& sourcePath, qint64 length) const;

    // Removes the file; a failure is ignored.
    static void removeTempFile(const QString& path);

private:
    SymmetricKey masterKey() const;

    CryptoService m_crypto;
    KeyLifecycleManager& m_keys;
};

} // namespace tarnwick
