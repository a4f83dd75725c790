#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace tarnwick::fakecloud {

// A throw-away certificate authority and a server certificate for 127.0.0.1, ::1 and localhost signed by it, made
// fresh at every start. Clients trust the CA through the endpoints file only.
class TlsIdentity {
public:
    // Throws std::runtime_error when OpenSSL cannot make the keys or certificates.
    static TlsIdentity generate();

    X509* certificate() const { return m_certificate.get(); }
    EVP_PKEY* privateKey() const { return m_key.get(); }
    EVP_PKEY* authorityKey() const { return m_authorityKey.get(); }
    // The CA certificate in PEM.
    std::string authorityPem() const;

private:
    using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
    using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

    TlsIdentity(X509Ptr authority, KeyPtr authorityKey, X509Ptr certificate, KeyPtr key);

    X509Ptr m_authority;
    KeyPtr m_authorityKey;
    X509Ptr m_certificate;
    KeyPtr m_key;
};

} // namespace tarnwick::fakecloud
