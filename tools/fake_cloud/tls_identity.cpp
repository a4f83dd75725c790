#include "tools/fake_cloud/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tarnwick::fakecloud {

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("cannot make the TLS identity: ") + what);
}

void setRandomSerial(X509* certificate)
{
    unsigned char bytes[16];
    check(RAND_bytes(bytes, sizeof bytes) == 1, "random serial");
    bytes[0] &= 0x7f; // keep the serial positive
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(bytes, sizeof bytes, nullptr), &BN_free);
    check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)), "serial");
}

void setName(X509_NAME* name, const char* commonName)
{
    check(X509_NAME_add_entry_by_txt(
              name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tarnwick fake cloud"), -1, -1, 0),
        "organisation");
    check(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
        "common name");
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value), &X509_EXTENSION_free);
    check(extension && X509_add_ext(certificate, extension.get(), -1), value);
}

std::unique_ptr<X509, decltype(&X509_free)> makeCertificate(
    EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool authority)
{
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    check(certificate != nullptr, "certificate");
    check(X509_set_version(certificate.get(), 2), "version");
    setRandomSerial(certificate.get());
    // A little slack backwards for clocks that disagree; thirty days forwards is longer than any test run.
    check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600), "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600), "not after");
    check(X509_set_pubkey(certificate.get(), key), "public key");
    setName(X509_get_subject_name(certificate.get()), commonName);
    X509* signer = issuer ? issuer : certificate.get();
    check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)), "issuer");

    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature,keyAgreement");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:0:0:0:0:0:0:0:1,DNS:localhost");
    }
    check(X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

} // namespace

TlsIdentity::TlsIdentity(X509Ptr authority, KeyPtr authorityKey, X509Ptr certificate, KeyPtr key)
    : m_authority(std::move(authority))
    , m_authorityKey(std::move(authorityKey))
    , m_certificate(std::move(certificate))
    , m_key(std::move(key))
{
}

TlsIdentity TlsIdentity::generate()
{
    KeyPtr authorityKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(authorityKey && key, "EC keys");
    X509Ptr authority
        = makeCertificate(authorityKey.get(), "Tarnwick fake cloud test CA", nullptr, nullptr, /*authority=*/true);
    X509Ptr certificate
        = makeCertificate(key.get(), "127.0.0.1", authority.get(), authorityKey.get(), /*authority=*/false);
    return TlsIdentity(std::move(authority), std::move(authorityKey), std::move(certificate), std::move(key));
}

std::string TlsIdentity::authorityPem() const
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), m_authority.get()), "PEM");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

} // namespace tarnwick::fakecloud
