#include "tools/fake_cloud/id_token_signer.h"

#include <QJsonDocument>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tarnwick::fakecloud {

namespace {

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// JWS wants the two ECDSA numbers side by side, 32 bytes each; OpenSSL gives a DER sequence.
QByteArray rawSignature(const unsigned char* der, size_t length)
{
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
        d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(length)), &ECDSA_SIG_free);
    if (!signature)
        throw std::runtime_error("cannot read an ECDSA signature");
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(signature.get(), &r, &s);
    QByteArray raw(64, '\0');
    BN_bn2binpad(r, reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(s, reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    return raw;
}

} // namespace

IdTokenSigner::IdTokenSigner(EVP_PKEY* key)
    : m_key(key)
{
}

QString IdTokenSigner::sign(const QJsonObject& claims) const
{
    const QJsonObject header { { QStringLiteral("alg"), QStringLiteral("ES256") },
        { QStringLiteral("typ"), QStringLiteral("JWT") }, { QStringLiteral("kid"), QStringLiteral("fake-cloud-1") } };
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key) != 1
        || EVP_DigestSign(context.get(), nullptr, &length,
               reinterpret_cast<const unsigned char*>(signingInput.constData()), signingInput.size())
            != 1)
        throw std::runtime_error("cannot sign a token");
    std::vector<unsigned char> der(length);
    if (EVP_DigestSign(context.get(), der.data(), &length,
            reinterpret_cast<const unsigned char*>(signingInput.constData()), signingInput.size())
        != 1)
        throw std::runtime_error("cannot sign a token");
    return QString::fromLatin1(signingInput + '.' + base64Url(rawSignature(der.data(), length)));
}

QJsonObject IdTokenSigner::decodePayload(const QString& token)
{
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return {};
    const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    return QJsonDocument::fromJson(payload).object();
}

} // namespace tarnwick::fakecloud
