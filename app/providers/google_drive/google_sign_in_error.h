#pragma once

#include "core/error.h"

namespace tarnwick {

// Failures of the Google sign-in client. A refused refresh token (the user revoked access, or it expired) carries
// "httpStatus" 401 so that callers treat it as an authentication failure.
class GoogleSignInError : public Error {
public:
    static constexpr auto domainName = "GoogleSignIn";

    enum Code {
        notConfigured = 1,
        cancelled = 2,
        accessDenied = 3,
        stateMismatch = 4,
        loopbackUnavailable = 5,
        browserUnavailable = 6,
        tokenRequestFailed = 7,
        authorizationRevoked = 8,
        invalidTokenResponse = 9,
    };

    static GoogleSignInError notConfiguredError();
    static GoogleSignInError cancelledError();
    // `reason` is the "error" value Google sent back to the redirect address.
    static GoogleSignInError accessDeniedError(const QString& reason);
    static GoogleSignInError stateMismatchError();
    static GoogleSignInError loopbackUnavailableError();
    static GoogleSignInError browserUnavailableError();
    // `reason` is the "error" (and "error_description") of Google's answer; never a token.
    static GoogleSignInError tokenRequestFailedError(int status, const QString& reason);
    static GoogleSignInError authorizationRevokedError();
    static GoogleSignInError invalidTokenResponseError();

private:
    GoogleSignInError(Code code, const QString& description, QVariantMap userInfo = {});
};

} // namespace tarnwick
