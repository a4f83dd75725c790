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

#include <utility>

#include <unistd.h>

namespace tarnwick {

namespace {

// The network hands over a TLS record (16 KiB) at a time; the bytes go on, and to the disk, in blocks this large.
constexpr qsizetype writeSize = 1024 * 1024;
constexpr qsizetype directWriteSize = 64 * 1024;
constexpr qsizetype blockSize = 1024 * 1024;
// Blocks waiting for the worker at most: beyond them the network waits for the disk.
constexpr size_t queuedBlocks = 8;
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
    stopWorker();
    if (m_delivered || !m_staging)
        return;
    // What arrived may be plain text: it never outlives a delivery that did not finish.
    const QString path = m_staging->path();
    m_staging.reset();
    ::unlink(QFile::encodeName(path).constData());
}

void DownloadDelivery::write(const char* data, qint64 length)
{
    throwIfFailed();
    m_received += length;
    m_block.append(data, length);
    if (m_block.size() >= blockSize)
        handOver(std::exchange(m_block, QByteArray()));
}

void DownloadDelivery::handOver(QByteArray block)
{
    std::unique_lock lock(m_mutex);
    if (!m_worker.joinable())
        m_worker = std::thread([this] { work(); });
    m_changed.wait(lock, [this] { return m_blocks.size() < queuedBlocks || m_failure; });
    m_blocks.push_back(std::move(block));
    m_changed.notify_all();
}

void DownloadDelivery::throwIfFailed()
{
    const std::lock_guard lock(m_mutex);
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void DownloadDelivery::work()
{
    for (;;) {
        QByteArray block;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_blocks.empty() || m_closing; });
            if (m_blocks.empty())
                return;
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
            m_changed.notify_all();
            if (m_failure)
                continue;
        }
        try {
            process(block.data(), block.size());
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
            m_changed.notify_all();
        }
    }
}

void DownloadDelivery::stopWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
    }
    if (m_worker.joinable())
        m_worker.join();
}

void DownloadDelivery::process(const char* data, qint64 length)
{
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
    const SymmetricKey key = DecryptionFailureLog::masterKey(m_keys);
    m_stream = std::make_unique<AesGcmStream>(AesGcmStream::Direction::decrypt, key,
        QByteArrayView(m_head.constData() + EncryptedFileFormat::headerSize, AesGcmStream::nonceSize));
    m_form = Form::encrypted;
}

void DownloadDelivery::decrypt(const char* data, qint64 length)
{
    // The last tag-size bytes seen are held back: they are the tag once nothing follows them.
    if (length < AesGcmStream::tagSize) {
        QByteArray bytes = m_tail + QByteArray(data, length);
        m_tail = bytes.right(AesGcmStream::tagSize);
        bytes.chop(AesGcmStream::tagSize);
        decryptAndStage(bytes.data(), bytes.size());
        return;
    }
    // Everything held back comes before at least a tag's worth of new bytes: none of it is the tag.
    QByteArray held = std::exchange(m_tail, QByteArray(data + length - AesGcmStream::tagSize, AesGcmStream::tagSize));
    decryptAndStage(held.data(), held.size());
    // The blocks belong to the delivery: they are decrypted where they lie.
    decryptAndStage(const_cast<char*>(data), length - AesGcmStream::tagSize);
}

void DownloadDelivery::decryptAndStage(char* data, qint64 length)
{
    if (length <= 0)
        return;
    if (m_plainLength + length > EncryptedFileFormat::maximumPlaintextLength) {
        DecryptionFailureLog::failed(std::make_exception_ptr(CipherError(CipherError::Case::messageTooLong)));
        throw CipherError(CipherError::Case::messageTooLong);
    }
    m_plainLength += length;
    m_stream->update(data, length, data);
    stage(data, length);
}

void DownloadDelivery::stage(const char* data, qint64 length)
{
    if (m_pending.size() + length > writeSize)
        flush();
    // A large piece goes to the disk as it is; small ones are gathered first.
    if (length >= directWriteSize) {
        flush();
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
    // The worker, when there is one, takes the last block; a file of one block is done here.
    if (m_worker.joinable()) {
        handOver(std::exchange(m_block, QByteArray()));
        stopWorker();
        throwIfFailed();
    } else if (!m_block.isEmpty()) {
        process(m_block.data(), m_block.size());
        m_block.clear();
    }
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
