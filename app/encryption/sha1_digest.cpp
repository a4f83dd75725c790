#include "app/encryption/sha1_digest.h"

#include "app/encryption/cipher_error.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace tarnwick {

namespace {

[[noreturn]] void throwLibraryFailure(const char* step)
{
    ERR_clear_error();
    throw CipherError(CipherError::Case::underlyingFailure, QStringLiteral("(%1)").arg(QLatin1String(step)));
}

// Fetched once: the implicit fetch of EVP_sha1() would look the algorithm up again for every digest.
const EVP_MD* sha1Algorithm()
{
    static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    if (!algorithm)
        throwLibraryFailure("SHA-1 fetch");
    return algorithm;
}

} // namespace

void Sha1Digest::ContextFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha1Digest::Sha1Digest()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex2(m_context.get(), sha1Algorithm(), nullptr) != 1)
        throwLibraryFailure("SHA-1 init");
}

Sha1Digest::~Sha1Digest() = default;

void Sha1Digest::addData(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (EVP_DigestUpdate(m_context.get(), bytes.data(), static_cast<size_t>(bytes.size())) != 1)
        throwLibraryFailure("SHA-1 update");
}

QByteArray Sha1Digest::result() const
{
    // Finishing a copy leaves this digest open for more data.
    const std::unique_ptr<evp_md_ctx_st, ContextFree> copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_context.get()) != 1)
        throwLibraryFailure("SHA-1 copy");
    QByteArray digest(size, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(copy.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 || length != size)
        throwLibraryFailure("SHA-1 final");
    return digest;
}

QByteArray Sha1Digest::hash(QByteArrayView bytes)
{
    Sha1Digest digest;
    digest.addData(bytes);
    return digest.result();
}

} // namespace tarnwick
