#include "app/encryption/aes_gcm_stream.h"

#include "app/encryption/cipher_error.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace tarnwick {

namespace {

[[noreturn]] void throwLibraryFailure(const char* step)
{
    // Only the first queued reason is worth showing; the queue is cleared so it cannot leak into later calls.
    const unsigned long code = ERR_get_error();
    char reason[256] = {};
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw CipherError(CipherError::Case::underlyingFailure,
        QStringLiteral("(%1%2%3)")
            .arg(QLatin1String(step), code ? QStringLiteral(": ") : QString(), QString::fromLatin1(reason)));
}

// EVP counts lengths in int; larger inputs go through in slices.
constexpr qint64 sliceLength = qint64(1) << 30;

} // namespace

void AesGcmStream::ContextFree::operator()(evp_cipher_ctx_st* context) const
{
    EVP_CIPHER_CTX_free(context);
}

AesGcmStream::AesGcmStream(Direction direction, const SymmetricKey& key, QByteArrayView nonce)
    : m_direction(direction)
    , m_context(EVP_CIPHER_CTX_new())
{
    if (key.size() != SymmetricKey::size256)
        throw CipherError(CipherError::Case::incorrectKeySize);
    if (nonce.size() != nonceSize)
        throw CipherError(CipherError::Case::incorrectParameterSize);
    if (!m_context)
        throwLibraryFailure("EVP_CIPHER_CTX_new");

    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
    const int ok = direction == Direction::encrypt
        ? EVP_EncryptInit_ex2(m_context.get(), EVP_aes_256_gcm(), key.data(), iv, nullptr)
        : EVP_DecryptInit_ex2(m_context.get(), EVP_aes_256_gcm(), key.data(), iv, nullptr);
    if (ok != 1)
        throwLibraryFailure("cipher init");
}

AesGcmStream::~AesGcmStream() = default;

void AesGcmStream::update(const char* input, qint64 length, char* output)
{
    if (m_finished || length < 0)
        throw CipherError(CipherError::Case::underlyingFailure, QStringLiteral("(stream misuse)"));
    if (length > maximumMessageLength - m_processed)
        throw CipherError(CipherError::Case::messageTooLong,
            QStringLiteral("At most %1 bytes can be encrypted as one message.").arg(maximumMessageLength));

    qint64 done = 0;
    while (done < length) {
        const int slice = static_cast<int>(std::min(length - done, sliceLength));
        int written = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(input + done);
        auto* out = reinterpret_cast<unsigned char*>(output + done);
        const int ok = m_direction == Direction::encrypt ? EVP_EncryptUpdate(m_context.get(), out, &written, in, slice)
                                                         : EVP_DecryptUpdate(m_context.get(), out, &written, in, slice);
        // GCM is a stream mode: every byte in comes straight out.
        if (ok != 1 || written != slice)
            throwLibraryFailure("cipher update");
        done += slice;
    }
    m_processed += length;
}

QByteArray AesGcmStream::finishEncrypt()
{
    if (m_finished || m_direction != Direction::encrypt)
        throw CipherError(CipherError::Case::underlyingFailure, QStringLiteral("(stream misuse)"));
    m_finished = true;
    unsigned char trailing[16];
    int written = 0;
    if (EVP_EncryptFinal_ex(m_context.get(), trailing, &written) != 1 || written != 0)
        throwLibraryFailure("cipher final");
    QByteArray tag(tagSize, Qt::Uninitialized);
    if (EVP_CIPHER_CTX_ctrl(m_context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) != 1)
        throwLibraryFailure("get tag");
    return tag;
}

void AesGcmStream::finishDecrypt(QByteArrayView tag)
{
    if (m_finished || m_direction != Direction::decrypt)
        throw CipherError(CipherError::Case::underlyingFailure, QStringLiteral("(stream misuse)"));
    m_finished = true;
    if (tag.size() != tagSize)
        throw CipherError(CipherError::Case::incorrectParameterSize);
    // The control call takes a non-const pointer but only reads the expected tag.
    QByteArray expected = tag.toByteArray();
    if (EVP_CIPHER_CTX_ctrl(m_context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, expected.data()) != 1)
        throwLibraryFailure("set tag");
    unsigned char trailing[16];
    int written = 0;
    if (EVP_DecryptFinal_ex(m_context.get(), trailing, &written) != 1) {
        ERR_clear_error();
        throw CipherError(CipherError::Case::authenticationFailure);
    }
}

} // namespace tarnwick
