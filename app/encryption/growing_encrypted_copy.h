#pragma once

#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/posix_file.h"
#include "core/cancellation_token.h"

#include <QByteArray>
#include <QCoroTask>

#include <memory>

namespace tarnwick {

class AesGcmStream;

// An encrypted copy of a file that an upload sends while it is still being made: a writer encrypts the source block
// by block, and a reader waits for the bytes it wants rather than for the whole copy, so the encryption of a large
// file runs beside its upload instead of before it. The copy has the encrypted format (one nonce, one tag over the
// whole file) and its size is known from the start.
//
// Only the part of the copy an upload may still send is kept, in memory: the writer stays `lookahead` bytes ahead of
// the furthest byte asked for and then waits, and the bytes before the offset the reader released are dropped. So a
// file of any size costs a few chunks of memory and nothing on disk (writing a whole copy to disk and reading it back
// was slower than the network, and a copy on disk outlived a quit or a crash).
//
// The writer runs on WholeFileWork's pool. Bytes below written() are final; the tag, the last bytes, comes last. When
// the object goes, or the application quits, the writer stops at its next block without anyone waiting for it; the
// object must outlive the waits it is asked for. Made by TempFileEncryptor::startEncryptedCopy().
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
    };

    // How far the writer runs ahead of the furthest byte a reader asked for.
    static constexpr qint64 lookahead = 2 * EncryptedFileFormat::streamChunkSize;

    explicit GrowingEncryptedCopy(Sealing sealing);
    ~GrowingEncryptedCopy();
    GrowingEncryptedCopy(const GrowingEncryptedCopy&) = delete;
    GrowingEncryptedCopy& operator=(const GrowingEncryptedCopy&) = delete;

    // The size the copy has once it is complete.
    qint64 size() const { return m_size; }
    qint64 written() const;
    // The offset below which the bytes were released.
    qint64 released() const;

    // Returns once the first `end` bytes are written (at once when they are), letting the writer run that far. Throws
    // the error that stopped the writer (FileSystemError, also for a source that ended early; CipherError), or
    // StorageError::cancelled() once `cancellation` is cancelled first or the writer was stopped.
    QCoro::Task<void> waitUntilWritten(qint64 end, CancellationToken cancellation = {});

    // The written bytes from `offset` (not below released()), at most `length` of them.
    QByteArray read(qint64 offset, qint64 length) const;

    // The reader never asks for the bytes before `offset` again: they are dropped.
    void release(qint64 offset);

private:
    // What the copy shares with the writing task, which may outlive the copy by the block it is at.
    struct Writer;

    const qint64 m_size;
    std::shared_ptr<Writer> m_writer;
};

} // namespace tarnwick
