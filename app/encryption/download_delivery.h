#pragma once

#include "app/encryption/posix_file.h"
#include "core/platform/provider_request.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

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
// The bytes are taken on the transfer layer's thread; finish() blocks on the disk and belongs on a worker thread.
// The master key is read from the keyring when the header shows an encrypted file.
class DownloadDelivery final : public ProviderResponseSink {
public:
    // Creates the staging file; throws FileSystemError when the destination's folder does not take it.
    explicit DownloadDelivery(QString destinationPath);
    DownloadDelivery(QString destinationPath, KeyLifecycleManager& keys);
    ~DownloadDelivery() override;
    DownloadDelivery(const DownloadDelivery&) = delete;
    DownloadDelivery& operator=(const DownloadDelivery&) = delete;

    // Throws FileSystemError when the staging file cannot be written, CryptoError::decryptionFailed when an
    // encrypted file arrives and there is no master key, CipherError::messageTooLong past the format's limit.
    void write(const char* data, qint64 length) override;

    // Everything arrived: puts the file in place. Throws CipherError (authenticationFailure for another key or altered
    // data, incorrectParameterSize for an encrypted file too short to hold nonce and tag), FileSystemError.
    void finish();

    qint64 received() const { return m_received; }

private:
    enum class Form { undecided, plain, encrypted };

    void takeHead(const char*& data, qint64& length);
    void startDecrypting();
    void decrypt(const char* data, qint64 length);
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
    qint64 m_received = 0;
    qint64 m_plainLength = 0;
    bool m_delivered = false;
};

} // namespace tarnwick
