#pragma once

#include "app/encryption/aes_gcm_stream.h"

#include <QByteArray>

namespace tarnwick {

// An encrypted file: "TRNWK", the format byte 0x01, then one sealed box of the whole file (nonce 12 bytes,
// ciphertext as long as the file, tag 16 bytes), AES-256-GCM under the active provider's master key with no
// associated data. No chunks, no length field, no metadata.
class EncryptedFileFormat {
public:
    EncryptedFileFormat() = delete;

    static constexpr qsizetype headerSize = 6;
    static constexpr qsizetype overhead = headerSize + AesGcmStream::nonceSize + AesGcmStream::tagSize; // 34
    static constexpr qint64 maximumPlaintextLength = AesGcmStream::maximumMessageLength;
    // The converters stream files in chunks of this size, so their memory stays the same whatever the file size.
    static constexpr qint64 streamChunkSize = qint64(1) << 20;

    // The six header bytes, built once.
    static const QByteArray& header();
    // The length of the file an encrypted copy of `encryptedLength` bytes holds; 0 for a copy shorter than the
    // envelope.
    static qint64 plaintextLength(qint64 encryptedLength);
};

} // namespace tarnwick
