#pragma once

#include <QString>

namespace tarnwick {

// The proof key of one authorization request (RFC 7636, method S256) and its "state" value, both fresh random
// texts from the system's secure generator.
struct OAuthPkce {
    QString verifier; // base64url of the random bytes: 86 characters for 64 bytes, 43 for 32
    QString challenge; // base64url of the verifier's SHA-256, without padding
    QString state; // 43 characters of base64url (32 random bytes)

    // The verifier is made of `verifierBytes` random bytes (32 to 96 keep it within RFC 7636's 43 to 128
    // characters).
    static OAuthPkce generate(int verifierBytes = 64);
    static QString challengeFor(const QString& verifier);
};

} // namespace tarnwick
