#include "app/encryption/crypto_service.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/cipher_error.h"
#include "app/encryption/crypto_error.h"

#include <QStringEncoder>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/random.h>

namespace tarnwick {

namespace {

// The kernel's generator, for the rare case that OpenSSL's cannot be seeded.
bool fillFromKernel(char* buffer, qsizetype count)
{
    qsizetype done = 0;
    while (done < count) {
        const ssize_t got = getrandom(buffer + done, static_cast<size_t>(count - done), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += got;
    }
    return true;
}

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

bool pbkdf2Sha512(const QByteArray& secret, QByteArrayView salt, uint64_t rounds, QByteArray& output)
{
    const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr));
    if (!kdf)
        return false;
    const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf.get()));
    if (!context)
        return false;
    // An empty text or salt is a valid input; the library still wants a pointer.
    char empty = 0;
    char digest[] = "SHA512";
    int noLowerBounds = 1; // short salts and low counts are the caller's business, not SP 800-132's
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
            secret.isEmpty() ? &empty : const_cast<char*>(secret.constData()), static_cast<size_t>(secret.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.isEmpty() ? &empty : const_cast<char*>(salt.data()),
            static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &rounds),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &noLowerBounds),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(output.data()),
               static_cast<size_t>(output.size()), params)
        == 1;
}

} // namespace

QByteArray CryptoService::seal(QByteArrayView plaintext, const SymmetricKey& key) const
{
    if (key.size() != SymmetricKey::size256)
        throw CipherError(CipherError::Case::incorrectKeySize);
    const QByteArray nonce = randomBytes(AesGcmStream::nonceSize);
    AesGcmStream stream(AesGcmStream::Direction::encrypt, key, nonce);

    QByteArray combined(AesGcmStream::nonceSize + plaintext.size() + AesGcmStream::tagSize, Qt::Uninitialized);
    char* out = combined.data();
    std::memcpy(out, nonce.constData(), AesGcmStream::nonceSize);
    stream.update(plaintext.data(), plaintext.size(), out + AesGcmStream::nonceSize);
    const QByteArray tag = stream.finishEncrypt();
    std::memcpy(out + AesGcmStream::nonceSize + plaintext.size(), tag.constData(), AesGcmStream::tagSize);
    return combined;
}

QByteArray CryptoService::open(QByteArrayView combined, const SymmetricKey& key) const
{
    if (combined.size() < sealedBoxOverhead)
        throw CipherError(CipherError::Case::incorrectParameterSize);
    const qsizetype length = combined.size() - sealedBoxOverhead;
    AesGcmStream stream(AesGcmStream::Direction::decrypt, key, combined.first(AesGcmStream::nonceSize));

    QByteArray plaintext(length, Qt::Uninitialized);
    stream.update(combined.data() + AesGcmStream::nonceSize, length, plaintext.data());
    try {
        stream.finishDecrypt(combined.last(AesGcmStream::tagSize));
    } catch (...) {
        wipeBytes(plaintext);
        throw;
    }
    return plaintext;
}

SymmetricKey CryptoService::deriveKey(const QString& password, QByteArrayView salt, qint64 rounds, int keyLength) const
{
    if (rounds < 1 || rounds > std::numeric_limits<quint32>::max() || keyLength < 1)
        throw CryptoError(CryptoError::Case::kdfFailed);

    // A text with a lone surrogate has no UTF-8 form; encoding it anyway would derive from a substitute.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    QByteArray secret = encoder.encode(password);
    if (encoder.hasError()) {
        wipeBytes(secret);
        throw CryptoError(CryptoError::Case::kdfFailed);
    }

    QByteArray output(keyLength, '\0');
    const bool ok = pbkdf2Sha512(secret, salt, static_cast<uint64_t>(rounds), output);
    wipeBytes(secret);
    if (!ok) {
        ERR_clear_error();
        wipeBytes(output);
        throw CryptoError(CryptoError::Case::kdfFailed);
    }
    SymmetricKey key(output);
    wipeBytes(output);
    return key;
}

QByteArray CryptoService::randomBytes(qsizetype count) const
{
    QByteArray bytes(count, '\0');
    if (count == 0)
        return bytes;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) == 1)
        return bytes;
    ERR_clear_error();
    if (fillFromKernel(bytes.data(), count))
        return bytes;
    // Predictable bytes would make keys, salts and nonces guessable: refuse rather than hand them out.
    throw CryptoError(CryptoError::Case::encryptionFailed);
}

QByteArray CryptoService::sha256(QByteArrayView data)
{
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), static_cast<size_t>(data.size()),
        reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

} // namespace tarnwick
