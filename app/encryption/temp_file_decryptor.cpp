#include "app/encryption/temp_file_decryptor.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/cipher_error.h"
#include "app/encryption/crypto_error.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/file_removal_guard.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/posix_file.h"
#include "app/services/app_logger.h"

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

// The mode an ordinary new file gets: 0666 less the process's umask (read without changing it).
int ordinaryFileMode()
{
    static const int mode = [] {
        int mask = 022;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const int value = line.mid(6).trimmed().toInt(&ok, 8);
                    if (ok)
                        mask = value;
                    break;
                }
            }
        }
        return 0666 & ~mask;
    }();
    return mode;
}

// The plain content is staged beside the destination, never in the temporary folder: that may be in memory (a
// multi-GB restore would fill it) and lie on another file system (every byte would be written twice).
PosixFile createStagingFile(const QString& destinationPath)
{
    return PosixFile::createUnique(QFileInfo(destinationPath).absolutePath() + QStringLiteral("/.tarnwick-XXXXXX"));
}

void copyRest(PosixFile& from, PosixFile& to, char* buffer)
{
    for (;;) {
        const qint64 length = from.readUpTo(buffer, EncryptedFileFormat::streamChunkSize);
        if (length == 0)
            return;
        to.writeAll(buffer, length);
    }
}

void readExactly(PosixFile& file, char* buffer, qint64 length)
{
    // The file was measured before reading: ending early means it shrank under us.
    if (file.readUpTo(buffer, length) != length)
        throw CipherError(CipherError::Case::incorrectParameterSize, QStringLiteral("The file ended early."));
}

// Moves the finished temporary file to the destination, replacing what is there in one step. Across file
// systems it is first copied next to the destination under a hidden unique name. The contents reach the disk
// before the rename: otherwise a crash soon after could leave an empty or partial file in place of the old one.
void moveIntoPlace(PosixFile& finished, const QString& destinationPath, char* buffer)
{
    finished.setMode(ordinaryFileMode());
    finished.sync();
    finished.close();
    const QByteArray target = QFile::encodeName(destinationPath);
    if (::rename(QFile::encodeName(finished.path()).constData(), target.constData()) == 0)
        return;
    if (errno != EXDEV)
        throw FileSystemError::fromErrno(QStringLiteral("write"), destinationPath);

    PosixFile staged
        = PosixFile::createUnique(QFileInfo(destinationPath).absolutePath() + QStringLiteral("/.tarnwick-XXXXXX"));
    FileRemovalGuard removeStaged(staged.path());
    PosixFile source = PosixFile::openForReading(finished.path());
    copyRest(source, staged, buffer);
    staged.setMode(ordinaryFileMode());
    staged.sync();
    staged.close();
    if (::rename(QFile::encodeName(staged.path()).constData(), target.constData()) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("write"), destinationPath);
    removeStaged.release();
    ::unlink(QFile::encodeName(finished.path()).constData());
}

void logFailure(const QString& message)
{
    AppLogger::log(QStringLiteral("[TempFileDecryptor] ") + message, LogLevel::Error);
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
        moveIntoPlace(source, destinationPath, buffer.get());
        return;
    }
    PosixFile copy = createStagingFile(destinationPath);
    FileRemovalGuard removeCopy(copy.path());
    copy.writeAll(head, headLength);
    copyRest(source, copy, buffer.get());
    moveIntoPlace(copy, destinationPath, buffer.get());
    removeCopy.release();
}

void TempFileDecryptor::decrypt(PosixFile& source, qint64 size, char* buffer, const QString& destinationPath) const
{
    QByteArray keyBytes;
    const ScopedWipe wipeKeyBytes(keyBytes);
    try {
        keyBytes = m_keys.loadMasterKey();
    } catch (...) {
        logFailure(QStringLiteral("Decryption failed: Master Key missing from Keychain."));
        throw CryptoError(CryptoError::Case::decryptionFailed);
    }
    const SymmetricKey key(keyBytes);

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

        PosixFile plain = createStagingFile(destinationPath);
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

        moveIntoPlace(plain, destinationPath, buffer);
        removePlain.release();
    } catch (const CipherError& error) {
        if (error.errorCase() == CipherError::Case::authenticationFailure)
            logFailure(QStringLiteral("Decryption failed: Key mismatch (AuthenticationFailure). The file was likely "
                                      "encrypted with a previous key that has been overwritten."));
        else
            logFailure(QStringLiteral("Decryption failed with error: ") + error.description());
        throw;
    } catch (...) {
        logFailure(QStringLiteral("Decryption failed with error: ") + describeCurrentException());
        throw;
    }
}

} // namespace tarnwick
