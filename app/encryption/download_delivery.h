#pragma once

#include "app/encryption/posix_file.h"
#include "core/platform/provider_request.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick {

class AesGcmStream;
class KeyLifecycleManager;

// A download delivered to its destination in one pass, as its bytes arrive: they go to a hidden staging file beside
// the destination (StagingFile), decrypted on the way when the file starts with the encrypted header, and the
// staging file takes the destination's name only once everything arrived, reached the disk and, for an encrypted
// file, its tag verified. Plain text never passes through the temporary folder and no second copy of the file is
// made. Whenever the delivery does not finish (a failed or cancelled download, a wrong key, altered data) the
// staging file is removed and the destination is left as it was.
//
// The bytes are taken on the transfer layer's thread, which only gathers them into blocks: a file larger than one
// block is decrypted and written by a thread of the delivery's own, so the network, the decryption and the disk
// work side by side (at most a few blocks wait between them; the network waits when the disk falls behind). The
// master key is read there when the header shows an encrypted file. finish() blocks on the disk and belongs on a
// worker thread.
class DownloadDelivery final : public ProviderResponseSink {
public:
    // Creates the staging file; throws FileSystemError when the destination's folder does not take it.
    explicit DownloadDelivery(QString destinationPath);
    DownloadDelivery(QString destinationPath, KeyLifecycleManager& keys);
    ~DownloadDelivery() override;
    DownloadDelivery(const DownloadDelivery&) = delete;
    DownloadDelivery& operator=(const DownloadDelivery&) = delete;

    // Throws the error that stopped the delivery so far: FileSystemError when the staging file cannot be written,
    // CryptoError::decryptionFailed when an encrypted file arrives and there is no master key,
    // CipherError::messageTooLong past the format's limit.
    void write(const char* data, qint64 length) override;

    // Everything arrived: puts the file in place. Throws CipherError (authenticationFailure for another key or altered
    // data, incorrectParameterSize for an encrypted file too short to hold nonce and tag), FileSystemError.
    void finish();

    qint64 received() const { return m_received; }

private:
    enum class Form { undecided, plain, encrypted };

    // The transfer's side.
    void handOver(QByteArray block);
    void throwIfFailed();
    void stopWorker();
    void work();

    // The worker's side (or finish()'s, for a file of one block).
    void process(const char* data, qint64 length);
    void takeHead(const char*& data, qint64& length);
    void startDecrypting();
    // `data` is the delivery's own block, decrypted in place.
    void decrypt(const char* data, qint64 length);
    void decryptAndStage(char* data, qint64 length);
    void stage(const char* data, qint64 length);
    void flush();

    QString m_destination;
    KeyLifecycleManager& m_keys;
    std::optional<PosixFile> m_staging;
    Form m_form = Form::undecided;
    // The header and the nonce, until they tell the form.
    QByteArray m_head;
    std::unique_ptr<AesGcmStream> m_stream;
    // The last bytes of an encrypted file seen so far: the tag, once the file is complete.
    QByteArray m_tail;
    QByteArray m_pending;
    qint64 m_plainLength = 0;

    QByteArray m_block;
    qint64 m_received = 0;
    bool m_delivered = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_blocks;
    bool m_closing = false;
    std::exception_ptr m_failure;
    std::thread m_worker;
};

} // namespace tarnwick
