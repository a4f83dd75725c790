#pragma once

#include <QString>

namespace tarnwick {

// The proof key of one authorization request (RFC 7636, method S256) and its "state" value, both fresh random
// texts from the system's secure generator.
struct OAuthPkce {
    QString verifier; // 86 characters of base64url (64 random bytes)
    QString challenge; // base64url of the verifier's SHA-256, without padding
    QString state; // 43 characters of base64url (32 random bytes)

    static OAuthPkce generate();
    static QString challengeFor(const QString& verifier);
};

} // namespace tarnwick
