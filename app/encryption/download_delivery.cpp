#include "app/encryption/download_delivery.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/cipher_error.h"
#include "app/encryption/crypto_error.h"
#include "app/encryption/decryption_failure_log.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/staging_file.h"
#include "app/encryption/symmetric_key.h"

#include <QFile>

#include <unistd.h>

namespace tarnwick {

namespace {

// Writes go to the disk in pieces this large: the network hands over a TLS record (16 KiB) at a time.
constexpr qsizetype writeSize = 1024 * 1024;
constexpr qsizetype headLength = EncryptedFileFormat::headerSize + AesGcmStream::nonceSize;

} // namespace

DownloadDelivery::DownloadDelivery(QString destinationPath)
    : DownloadDelivery(std::move(destinationPath), KeyLifecycleManager::shared())
{
}

DownloadDelivery::DownloadDelivery(QString destinationPath, KeyLifecycleManager& keys)
    : m_destination(std::move(destinationPath))
    , m_keys(keys)
    , m_staging(StagingFile::createBeside(m_destination))
{
    m_pending.reserve(writeSize);
}

DownloadDelivery::~DownloadDelivery()
{
    if (m_delivered || !m_staging)
        return;
    // What arrived may be plain text: it never outlives a delivery that did not finish.
    const QString path = m_staging->path();
    m_staging.reset();
    ::unlink(QFile::encodeName(path).constData());
}

void DownloadDelivery::write(const char* data, qint64 length)
{
    m_received += length;
    if (m_form == Form::undecided)
        takeHead(data, length);
    if (length == 0)
        return;
    if (m_form == Form::encrypted)
        decrypt(data, length);
    else
        stage(data, length);
}

void DownloadDelivery::takeHead(const char*& data, qint64& length)
{
    const qsizetype wanted
        = m_head.size() < EncryptedFileFormat::headerSize ? EncryptedFileFormat::headerSize : headLength;
    const qint64 taken = std::min<qint64>(length, wanted - m_head.size());
    m_head.append(data, taken);
    data += taken;
    length -= taken;
    if (m_head.size() < EncryptedFileFormat::headerSize)
        return;
    if (!m_head.startsWith(EncryptedFileFormat::header())) {
        m_form = Form::plain;
        stage(m_head.constData(), m_head.size());
        m_head.clear();
        return;
    }
    if (m_head.size() == EncryptedFileFormat::headerSize && length > 0) {
        takeHead(data, length);
        return;
    }
    if (m_head.size() == headLength)
        startDecrypting();
}

void DownloadDelivery::startDecrypting()
{
    QByteArray keyBytes;
    const ScopedWipe wipeKeyBytes(keyBytes);
    try {
        keyBytes = m_keys.loadMasterKey();
    } catch (...) {
        DecryptionFailureLog::missingKey();
        throw CryptoError(CryptoError::Case::decryptionFailed);
    }
    const SymmetricKey key(keyBytes);
    m_stream = std::make_unique<AesGcmStream>(AesGcmStream::Direction::decrypt, key,
        QByteArrayView(m_head.constData() + EncryptedFileFormat::headerSize, AesGcmStream::nonceSize));
    m_form = Form::encrypted;
}

void DownloadDelivery::decrypt(const char* data, qint64 length)
{
    // The last tag-size bytes seen are held back: they are the tag once nothing follows them.
    QByteArray bytes = m_tail + QByteArray::fromRawData(data, length);
    const qint64 ready = bytes.size() - AesGcmStream::tagSize;
    if (ready <= 0) {
        m_tail = bytes;
        return;
    }
    m_tail = bytes.right(AesGcmStream::tagSize);
    bytes.truncate(ready);
    if (m_plainLength + ready > EncryptedFileFormat::maximumPlaintextLength) {
        DecryptionFailureLog::failed(std::make_exception_ptr(CipherError(CipherError::Case::messageTooLong)));
        throw CipherError(CipherError::Case::messageTooLong);
    }
    m_plainLength += ready;
    m_stream->update(bytes.constData(), ready, bytes.data());
    stage(bytes.constData(), ready);
}

void DownloadDelivery::stage(const char* data, qint64 length)
{
    if (m_pending.size() + length > writeSize)
        flush();
    if (length >= writeSize) {
        m_staging->writeAll(data, length);
        return;
    }
    m_pending.append(data, length);
}

void DownloadDelivery::flush()
{
    if (m_pending.isEmpty())
        return;
    m_staging->writeAll(m_pending.constData(), m_pending.size());
    m_pending.clear();
}

void DownloadDelivery::finish()
{
    try {
        // A file no longer than the header alone is plain, whatever its bytes.
        if (m_form == Form::undecided && m_head.size() <= EncryptedFileFormat::headerSize) {
            m_form = Form::plain;
            stage(m_head.constData(), m_head.size());
        }
        if (m_form != Form::plain) {
            if (m_form == Form::undecided || m_tail.size() < AesGcmStream::tagSize)
                throw CipherError(CipherError::Case::incorrectParameterSize);
            m_stream->finishDecrypt(m_tail);
        }
        flush();
        const auto buffer = std::make_unique_for_overwrite<char[]>(EncryptedFileFormat::streamChunkSize);
        StagingFile::moveIntoPlace(*m_staging, m_destination, buffer.get());
        m_delivered = true;
    } catch (...) {
        if (m_form != Form::plain)
            DecryptionFailureLog::failed(std::current_exception());
        throw;
    }
}

} // namespace tarnwick
