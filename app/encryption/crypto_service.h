#pragma once

#include "app/encryption/symmetric_key.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tarnwick {

// The cryptographic primitives of end-to-end encryption. Stateless: one instance may serve every caller on any
// thread.
//
// A sealed box is nonce (12 bytes) ‖ ciphertext (as long as the plaintext) ‖ tag (16 bytes), AES-256-GCM with no
// associated data.
class CryptoService final {
public:
    static constexpr qsizetype sealedBoxOverhead = 28;

    // Seals under a fresh random nonce. Throws CipherError (a key that is not 256 bits, a library failure,
    // a plaintext past the GCM limit).
    QByteArray seal(QByteArrayView plaintext, const SymmetricKey& key) const;

    // Verifies and opens a sealed box. Throws CipherError: incorrectParameterSize for fewer than 28 bytes,
    // authenticationFailure when the tag does not verify (nothing is returned then).
    QByteArray open(QByteArrayView combined, const SymmetricKey& key) const;

    // PBKDF2 with HMAC-SHA-512 over the UTF-8 bytes of `password`, as they are (no normalisation or trimming).
    // Throws CryptoError::kdfFailed for a text that has no UTF-8 form, a round count outside 1 to 2^32 - 1, a
    // length below 1, or a library failure.
    SymmetricKey deriveKey(const QString& password, QByteArrayView salt, qint64 rounds, int keyLength) const;

    // `count` bytes from the system's secure random generator. Throws CryptoError::encryptionFailed only when no
    // secure random source answers at all.
    QByteArray randomBytes(qsizetype count) const;

    static QByteArray sha256(QByteArrayView data);
};

} // namespace tarnwick
