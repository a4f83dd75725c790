#include "app/encryption/symmetric_key.h"

#include "app/encryption/cipher_error.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace tarnwick {

SymmetricKey SymmetricKey::generate()
{
    unsigned char buffer[size256];
    if (RAND_bytes(buffer, sizeof buffer) != 1)
        throw CipherError(CipherError::Case::underlyingFailure, QStringLiteral("No secure random bytes for a key."));
    SymmetricKey key(QByteArrayView(buffer, sizeof buffer));
    OPENSSL_cleanse(buffer, sizeof buffer);
    return key;
}

SymmetricKey::SymmetricKey(QByteArrayView bytes)
    : m_bytes(bytes.begin(), bytes.end())
{
}

SymmetricKey::SymmetricKey(const SymmetricKey& other)
    : m_bytes(other.m_bytes)
{
}

SymmetricKey::SymmetricKey(SymmetricKey&& other) noexcept
    : m_bytes(std::move(other.m_bytes))
{
}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other)
{
    if (this != &other) {
        wipe();
        m_bytes = other.m_bytes;
    }
    return *this;
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
    }
    return *this;
}

SymmetricKey::~SymmetricKey()
{
    wipe();
}

QByteArray SymmetricKey::bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), size());
}

void SymmetricKey::wipe()
{
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

void wipeBytes(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

} // namespace tarnwick
