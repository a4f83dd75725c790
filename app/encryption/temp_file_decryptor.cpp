#include "app/encryption/temp_file_decryptor.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/cipher_error.h"
#include "app/encryption/crypto_error.h"
#include "app/encryption/decryption_failure_log.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/file_removal_guard.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/posix_file.h"
#include "app/encryption/staging_file.h"

#include "core/file_system_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace tarnwick {

namespace {

void readExactly(PosixFile& file, char* buffer, qint64 length)
{
    // The file was measured before reading: ending early means it shrank under us.
    if (file.readUpTo(buffer, length) != length)
        throw CipherError(CipherError::Case::incorrectParameterSize, QStringLiteral("The file ended early."));
}

} // namespace

TempFileDecryptor::TempFileDecryptor()
    : TempFileDecryptor(KeyLifecycleManager::shared())
{
}

TempFileDecryptor::TempFileDecryptor(KeyLifecycleManager& keys)
    : m_keys(keys)
{
}

TempFileDecryptor& TempFileDecryptor::shared()
{
    static TempFileDecryptor* instance = new TempFileDecryptor();
    return *instance;
}

namespace {

// Whether the file starts with the encrypted format's header; reads the header's length of bytes into `head`.
bool readsAsEncrypted(PosixFile& source, qint64 size, char* head, qint64& headLength)
{
    headLength = source.readUpTo(head, EncryptedFileFormat::headerSize);
    return size > EncryptedFileFormat::headerSize && headLength == EncryptedFileFormat::headerSize
        && std::memcmp(head, EncryptedFileFormat::header().constData(), EncryptedFileFormat::headerSize) == 0;
}

} // namespace

void TempFileDecryptor::decryptFile(const QString& sourcePath, const QString& destinationPath) const
{
    deliver(sourcePath, destinationPath, PlainSource::copy);
}

void TempFileDecryptor::deliverDownload(const QString& downloadedPath, const QString& destinationPath) const
{
    deliver(downloadedPath, destinationPath, PlainSource::rename);
}

void TempFileDecryptor::deliver(const QString& sourcePath, const QString& destinationPath, PlainSource plain) const
{
    PosixFile source = PosixFile::openForReading(sourcePath);
    const qint64 size = source.size();
    char head[EncryptedFileFormat::headerSize];
    qint64 headLength = 0;
    const auto buffer = std::make_unique_for_overwrite<char[]>(EncryptedFileFormat::streamChunkSize);
    if (readsAsEncrypted(source, size, head, headLength)) {
        decrypt(source, size, buffer.get(), destinationPath);
        return;
    }
    if (plain == PlainSource::rename) {
        // Already plain, complete and beside the destination: it only needs to reach the disk before it takes the
        // destination's name.
        StagingFile::moveIntoPlace(source, destinationPath, buffer.get());
        return;
    }
    PosixFile copy = StagingFile::createBeside(destinationPath);
    FileRemovalGuard removeCopy(copy.path());
    copy.writeAll(head, headLength);
    StagingFile::copyRest(source, copy, buffer.get());
    StagingFile::moveIntoPlace(copy, destinationPath, buffer.get());
    removeCopy.release();
}

void TempFileDecryptor::decrypt(PosixFile& source, qint64 size, char* buffer, const QString& destinationPath) const
{
    const SymmetricKey key = DecryptionFailureLog::masterKey(m_keys);

    try {
        const qint64 boxLength = size - EncryptedFileFormat::headerSize;
        if (boxLength < CryptoService::sealedBoxOverhead)
            throw CipherError(CipherError::Case::incorrectParameterSize);
        const qint64 bodyLength = boxLength - CryptoService::sealedBoxOverhead;
        if (bodyLength > EncryptedFileFormat::maximumPlaintextLength)
            throw CipherError(CipherError::Case::messageTooLong);

        char nonce[AesGcmStream::nonceSize];
        readExactly(source, nonce, sizeof nonce);
        AesGcmStream stream(AesGcmStream::Direction::decrypt, key, QByteArrayView(nonce, sizeof nonce));

        PosixFile plain = StagingFile::createBeside(destinationPath);
        FileRemovalGuard removePlain(plain.path());
        for (qint64 remaining = bodyLength; remaining > 0;) {
            const qint64 length = std::min(remaining, EncryptedFileFormat::streamChunkSize);
            readExactly(source, buffer, length);
            stream.update(buffer, length, buffer);
            plain.writeAll(buffer, length);
            remaining -= length;
        }
        char tag[AesGcmStream::tagSize];
        readExactly(source, tag, sizeof tag);
        stream.finishDecrypt(QByteArrayView(tag, sizeof tag));

        StagingFile::moveIntoPlace(plain, destinationPath, buffer);
        removePlain.release();
    } catch (...) {
        DecryptionFailureLog::failed(std::current_exception());
        throw;
    }
}

} // namespace tarnwick
