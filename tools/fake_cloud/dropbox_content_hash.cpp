#include "tools/fake_cloud/dropbox_content_hash.h"

#include <algorithm>
#include <stdexcept>

namespace tarnwick::fakecloud {

namespace {

QByteArray sha256(const char* data, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot compute a SHA-256 digest");
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size));
}

} // namespace

DropboxContentHasher::DropboxContentHasher()
    : m_block(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
{
    if (!m_block || EVP_DigestInit_ex(m_block.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
}

void DropboxContentHasher::add(const char* data, size_t length)
{
    while (length > 0) {
        const size_t room = static_cast<size_t>(blockSize - m_inBlock);
        const size_t taken = std::min(room, length);
        EVP_DigestUpdate(m_block.get(), data, taken);
        m_inBlock += static_cast<int64_t>(taken);
        data += taken;
        length -= taken;
        if (m_inBlock == blockSize)
            closeBlock();
    }
}

void DropboxContentHasher::closeBlock()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_block.get(), digest, &size) != 1
        || EVP_DigestInit_ex(m_block.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot finish a SHA-256 digest");
    m_digests.append(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size));
    m_inBlock = 0;
}

QByteArray DropboxContentHasher::blockDigests()
{
    if (m_inBlock > 0)
        closeBlock();
    return m_digests;
}

QString DropboxContentHasher::hex()
{
    return combine(blockDigests());
}

QByteArray DropboxContentHasher::blockDigest(const char* data, size_t length)
{
    return sha256(data, length);
}

QString DropboxContentHasher::combine(const QByteArray& blockDigests)
{
    return QString::fromLatin1(sha256(blockDigests.constData(), static_cast<size_t>(blockDigests.size())).toHex());
}

} // namespace tarnwick::fakecloud
