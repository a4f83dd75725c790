#include "tools/fake_cloud/content_digest.h"

#include <QByteArray>

#include <stdexcept>

namespace tarnwick::fakecloud {

ContentDigest::ContentDigest(Algorithm algorithm)
    : m_algorithm(algorithm)
    , m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
{
    restart();
}

void ContentDigest::restart()
{
    const EVP_MD* type = m_algorithm == Algorithm::Sha1 ? EVP_sha1() : EVP_md5();
    if (!m_context || EVP_DigestInit_ex(m_context.get(), type, nullptr) != 1)
        throw std::runtime_error("cannot start a content digest");
}

void ContentDigest::add(const char* data, size_t length)
{
    EVP_DigestUpdate(m_context.get(), data, length);
}

QByteArray ContentDigest::bytes() const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_context.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        throw std::runtime_error("cannot finish a content digest");
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length));
}

QString ContentDigest::hex() const
{
    return QString::fromLatin1(bytes().toHex());
}

} // namespace tarnwick::fakecloud
