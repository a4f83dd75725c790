#pragma once

#include "app/encryption/posix_file.h"
#include "core/cancellation_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>

namespace tarnwick {

class AesGcmStream;

// An encrypted copy of a file that an upload reads while it is still being written: a writer encrypts the source
// into it block by block, and a reader waits for the bytes it wants rather than for the whole copy, so the
// encryption of a large file runs beside its upload instead of before it. The copy is the file
// TempFileEncryptor::encryptToTempFile writes (one nonce, one tag over the whole file), and its size is known from
// the start.
//
// The writer is a task of the shared thread pool (which the application waits for when it quits). Bytes below
// written() are final; the tag, the last bytes, comes
// last. When the object goes, the copy is removed at once and the writer stops at its next block, without anyone
// waiting for it; the object must outlive the waits it is asked for. Made by TempFileEncryptor::startEncryptedCopy().
class GrowingEncryptedCopy {
public:
    // What the writer needs, prepared by TempFileEncryptor.
    struct Sealing {
        // Read from where it stands, exactly `length` bytes.
        PosixFile source;
        qint64 length = 0;
        // An encrypting stream made with `nonce`.
        std::unique_ptr<AesGcmStream> stream;
        QByteArray nonce;
        // The new, empty copy.
        PosixFile output;
    };

    explicit GrowingEncryptedCopy(Sealing sealing);
    ~GrowingEncryptedCopy();
    GrowingEncryptedCopy(const GrowingEncryptedCopy&) = delete;
    GrowingEncryptedCopy& operator=(const GrowingEncryptedCopy&) = delete;

    const QString& path() const { return m_path; }
    // The size the copy has once it is complete.
    qint64 size() const { return m_size; }
    qint64 written() const;

    // Returns once the first `end` bytes are written (at once when they are). Throws the error that stopped the
    // writer (FileSystemError, also for a source that ended early; CipherError), or StorageError::cancelled() once
    // `cancellation` is cancelled first.
    QCoro::Task<void> waitUntilWritten(qint64 end, CancellationToken cancellation = {});

private:
    // What the copy shares with the writing task, which may outlive the copy by the block it is at.
    struct Writer;

    const QString m_path;
    const qint64 m_size;
    std::shared_ptr<Writer> m_writer;
};

} // namespace tarnwick
