#include "tools/fake_cloud/content_digest.h"

#include <QByteArray>

#include <stdexcept>

namespace tarnwick::fakecloud {

ContentDigest::ContentDigest()
    : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
{
    restart();
}

void ContentDigest::restart()
{
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("cannot start an MD5 digest");
}

void ContentDigest::add(const char* data, size_t length)
{
    EVP_DigestUpdate(m_context.get(), data, length);
}

QString ContentDigest::hex() const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_context.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        throw std::runtime_error("cannot finish an MD5 digest");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

} // namespace tarnwick::fakecloud
