#pragma once

#include <QByteArrayView>

#include <functional>

namespace tarnwick {

class AesGcmStream;
class PosixFile;

// Writes a file in the encrypted format (EncryptedFileFormat): the header, the nonce, the source's bytes encrypted
// block by block, and the tag. Memory stays at one block whatever the size.
class FileSealer {
public:
    // Told how many bytes of the output are written so far, after the header and nonce and after each block; false
    // stops the sealing there.
    using Progress = std::function<bool(qint64 written)>;
    // Takes the output's next bytes; they are valid only during the call.
    using Sink = std::function<void(const char* data, qint64 length)>;

    FileSealer() = delete;

    // Seals `length` bytes of `source` from where it stands (everything up to its end when `length` is negative)
    // through `stream`, an encrypting stream made with `nonce`, into `output`. Answers false when `progress` stopped
    // it before the tag was written.
    //
    // Throws FileSystemError when reading or writing fails or `source` ends before `length` bytes, CipherError when
    // the cipher does.
    static bool seal(PosixFile& source, qint64 length, AesGcmStream& stream, QByteArrayView nonce, PosixFile& output,
        const Progress& progress = {});
    // The same into `output`, called for every piece of the output in order.
    static bool seal(PosixFile& source, qint64 length, AesGcmStream& stream, QByteArrayView nonce, const Sink& output,
        const Progress& progress = {});
};

} // namespace tarnwick
