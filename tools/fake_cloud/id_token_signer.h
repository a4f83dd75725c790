#pragma once

#include <QJsonObject>
#include <QString>

#include <openssl/evp.h>

namespace tarnwick::fakecloud {

// Makes signed JWTs (ES256) such as Google's id_token, with a key of the fake's own.
class IdTokenSigner {
public:
    // `key` is an EC P-256 key that outlives the signer.
    explicit IdTokenSigner(EVP_PKEY* key);

    // header.payload.signature, each part base64url without padding.
    QString sign(const QJsonObject& claims) const;

    // The payload of a JWT, without checking the signature; for tests and tools.
    static QJsonObject decodePayload(const QString& token);

private:
    EVP_PKEY* m_key;
};

} // namespace tarnwick::fakecloud
