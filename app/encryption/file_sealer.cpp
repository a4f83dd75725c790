#include "app/encryption/file_sealer.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/posix_file.h"

#include "core/file_system_error.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tarnwick {

bool FileSealer::seal(PosixFile& source, qint64 length, AesGcmStream& stream, QByteArrayView nonce, PosixFile& output,
    const Progress& progress)
{
    return seal(
        source, length, stream, nonce, [&output](const char* data, qint64 count) { output.writeAll(data, count); },
        progress);
}

bool FileSealer::seal(PosixFile& source, qint64 length, AesGcmStream& stream, QByteArrayView nonce, const Sink& output,
    const Progress& progress)
{
    const auto goOn = [&progress](qint64 written) { return !progress || progress(written); };
    output(EncryptedFileFormat::header().constData(), EncryptedFileFormat::headerSize);
    output(nonce.data(), nonce.size());
    qint64 written = EncryptedFileFormat::headerSize + nonce.size();
    if (!goOn(written))
        return false;

    const auto buffer = std::make_unique_for_overwrite<char[]>(EncryptedFileFormat::streamChunkSize);
    qint64 remaining = length < 0 ? EncryptedFileFormat::maximumPlaintextLength + 1 : length;
    while (remaining > 0) {
        const qint64 got = source.readUpTo(buffer.get(), std::min(remaining, EncryptedFileFormat::streamChunkSize));
        if (got == 0)
            break;
        stream.update(buffer.get(), got, buffer.get());
        output(buffer.get(), got);
        written += got;
        remaining -= got;
        if (!goOn(written))
            return false;
    }
    if (length >= 0 && remaining > 0)
        throw FileSystemError(EIO,
            QStringLiteral("\"%1\" ended after %2 of its %3 bytes while it was being encrypted.")
                .arg(source.path())
                .arg(length - remaining)
                .arg(length));

    const QByteArray tag = stream.finishEncrypt();
    output(tag.constData(), tag.size());
    if (progress)
        progress(written + tag.size());
    return true;
}

} // namespace tarnwick
