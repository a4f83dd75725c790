#pragma once

#include "app/encryption/symmetric_key.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

struct evp_cipher_ctx_st;

namespace tarnwick {

// One AES-256-GCM message processed chunk by chunk, without associated data. Feeding a message through update() in
// any split gives the same bytes as one call over the whole, so a stream and a one-shot seal are interchangeable.
//
// Throws CipherError: incorrectKeySize, incorrectParameterSize (nonce or tag size), messageTooLong (past the GCM
// limit, checked before the bytes are processed), authenticationFailure (finishDecrypt), underlyingFailure.
class AesGcmStream {
public:
    enum class Direction { encrypt, decrypt };

    static constexpr qsizetype nonceSize = 12;
    static constexpr qsizetype tagSize = 16;
    // GCM carries at most 2^39 - 256 bits of plaintext under one nonce.
    static constexpr qint64 maximumMessageLength = (qint64(1) << 36) - 32;

    AesGcmStream(Direction direction, const SymmetricKey& key, QByteArrayView nonce);
    ~AesGcmStream();
    AesGcmStream(const AesGcmStream&) = delete;
    AesGcmStream& operator=(const AesGcmStream&) = delete;

    // Transforms `length` bytes of `input` into `output` (which may be the same buffer).
    void update(const char* input, qint64 length, char* output);

    // Ends an encryption and answers the tag.
    QByteArray finishEncrypt();
    // Ends a decryption; throws authenticationFailure when `tag` does not verify. Until then no output may be
    // trusted.
    void finishDecrypt(QByteArrayView tag);

    qint64 processedLength() const { return m_processed; }

private:
    struct ContextFree {
        void operator()(evp_cipher_ctx_st* context) const;
    };

    Direction m_direction;
    std::unique_ptr<evp_cipher_ctx_st, ContextFree> m_context;
    qint64 m_processed = 0;
    bool m_finished = false;
};

} // namespace tarnwick
