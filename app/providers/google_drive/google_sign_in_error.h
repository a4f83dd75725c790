#pragma once

#include "app/engine/interfaces/auth_provider.h"
#include "core/error.h"

namespace tarnwick {

// Failures of the Google sign-in client. A refused refresh token (the user revoked access, or it expired) carries
// "httpStatus" 401 so that callers treat it as an authentication failure.
class GoogleSignInError : public Error {
public:
    static constexpr auto domainName = "GoogleSignIn";

    enum Code {
        notConfigured = 1,
        // Declined on Google's page, or given up here (a newer sign-in, a sign-out, the caller's cancel): the
        // platform's user-cancelled code, so that callers tell it from a refusal.
        cancelled = AuthProvider::userCancelledErrorCode,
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
    // `reason` is the "error" value Google sent back to the redirect address; "access_denied" (the user declined)
    // is a cancellation.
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
