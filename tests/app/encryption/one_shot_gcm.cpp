#include "tests/app/encryption/one_shot_gcm.h"

#include <openssl/evp.h>

#include <memory>

namespace tarnwick::test {

namespace {

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

auto* bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}
const auto* bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

} // namespace

QByteArray oneShotSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext)
{
    Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out(plaintext.size() + 16, '\0');
    int length = 0;
    int finalLength = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(context.get(), bytes(out), &length, bytes(plaintext), int(plaintext.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), bytes(out) + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, bytes(out) + plaintext.size()) != 1)
        return {};
    return out;
}

std::optional<QByteArray> oneShotOpen(
    const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertextAndTag)
{
    if (ciphertextAndTag.size() < 16)
        return std::nullopt;
    const qsizetype bodyLength = ciphertextAndTag.size() - 16;
    QByteArray tag = ciphertextAndTag.right(16);
    Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out(bodyLength, '\0');
    int length = 0;
    int finalLength = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), bytes(out), &length, bytes(ciphertextAndTag), int(bodyLength)) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), bytes(out) + length, &finalLength) != 1)
        return std::nullopt;
    return out;
}

} // namespace tarnwick::test
