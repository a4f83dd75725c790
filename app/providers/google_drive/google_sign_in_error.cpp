#include "app/providers/google_drive/google_sign_in_error.h"

#include "app/engine/errors/http_status_error.h"

namespace tarnwick {

GoogleSignInError::GoogleSignInError(Code code, const QString& description, QVariantMap userInfo)
    : Error(QString::fromLatin1(domainName), code, description, nullptr, std::move(userInfo))
{
}

GoogleSignInError GoogleSignInError::notConfiguredError()
{
    return { notConfigured, QStringLiteral("Google sign-in is not configured: no OAuth client ID is set.") };
}

GoogleSignInError GoogleSignInError::cancelledError()
{
    return { cancelled, QStringLiteral("The Google sign-in was cancelled.") };
}

GoogleSignInError GoogleSignInError::accessDeniedError(const QString& reason)
{
    return { reason == u"access_denied" ? cancelled : accessDenied,
        QStringLiteral("Google sign-in was not completed (") + reason + QStringLiteral(").") };
}

GoogleSignInError GoogleSignInError::stateMismatchError()
{
    return { stateMismatch,
        QStringLiteral("The answer to the Google sign-in did not match the request and was refused.") };
}

GoogleSignInError GoogleSignInError::loopbackUnavailableError()
{
    return { loopbackUnavailable, QStringLiteral("Could not listen for the Google sign-in answer on this computer.") };
}

GoogleSignInError GoogleSignInError::browserUnavailableError()
{
    return { browserUnavailable, QStringLiteral("Could not open the web browser for Google sign-in.") };
}

GoogleSignInError GoogleSignInError::tokenRequestFailedError(int status, const QString& reason)
{
    return { tokenRequestFailed,
        QStringLiteral("Google sign-in failed (HTTP ") + QString::number(status) + QStringLiteral("): ") + reason,
        { { QString::fromLatin1(HTTPStatusError::statusKey), status } } };
}

GoogleSignInError GoogleSignInError::authorizationRevokedError()
{
    return { authorizationRevoked, QStringLiteral("The Google sign-in has expired or was revoked. Sign in again."),
        { { QString::fromLatin1(HTTPStatusError::statusKey), 401 } } };
}

GoogleSignInError GoogleSignInError::invalidTokenResponseError()
{
    return { invalidTokenResponse, QStringLiteral("Unexpected answer from Google sign-in.") };
}

} // namespace tarnwick
