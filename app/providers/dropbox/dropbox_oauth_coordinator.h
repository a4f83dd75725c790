#pragma once

#include "app/providers/dropbox/dropbox_token_grant.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace tarnwick {

class DropboxAuthProvider;
struct DropboxSignInWait;

// The browser sign-in to Dropbox (OAuth 2.0 authorization code with PKCE, S256) and the one sign-in of the process
// that waits for its answer.
//
// The browser is sent back to a listener on this computer's loopback address ("http://127.0.0.1:<port>/oauth/
// dropbox"); its answers, and URLs of the application's own scheme that the shell offers, go through
// handleRedirect(), which takes only what belongs to the waiting sign-in and declines everything else. The code is
// traded for tokens at the token endpoint and the tokens handed to DropboxAuthProvider::applyToken().
//
// No instances: the state is the process's and is touched on the main thread only. Codes, tokens and the query of
// a redirect never reach the log.
class DropboxOAuthCoordinator {
public:
    DropboxOAuthCoordinator() = delete;

    // What the Dropbox API client's own redirect handling delivers.
    struct ClientOAuthResult {
        enum class Kind { none, success, error, cancel };
        Kind kind = Kind::none;
        DropboxTokenGrant grant; // success
        std::optional<QString> message; // error
    };

    // The sign-in of `provider`: opens the authorization page in its browser and returns once the account is
    // connected (its tokens and account id applied). A decline in the browser, a newer sign-in or
    // cancelPendingSignIn() ends it as cancelled (AuthProvider::userCancelledErrorCode).
    static QCoro::Task<void> signIn(std::shared_ptr<DropboxAuthProvider> provider);

    // Dropbox's authorization page with the nine query items of a sign-in; nothing when the table has no address.
    static std::optional<QUrl> makeAuthorizeURL(
        const QString& appKey, const QString& redirectURI, const QString& codeChallenge, const QString& state);
    // 32 random bytes in base64url without padding: 43 characters.
    static QString makePKCECodeVerifier();
    // The verifier's SHA-256 in base64url without padding: 43 characters.
    static QString makePKCECodeChallenge(const QString& verifier);

    // Whether `url` was this flow's and was taken.
    static bool handleRedirect(const QUrl& url);
    // Ends the waiting sign-in with a grant (applied first) or a failure; nothing when none waits.
    static void finishPendingSignIn(std::variant<DropboxTokenGrant, std::exception_ptr> outcome);
    // Ends the sign-in under way as cancelled, at whatever step it is, and closes its listener: a later answer finds
    // nothing to complete, a token request under way goes unread, and tokens its save writes later are removed
    // again. False when it came too late: the sign-in has kept its tokens.
    static bool cancelPendingSignIn();
    static void handleClientOAuthResult(const std::optional<ClientOAuthResult>& result);

    // The scheme of redirects meant for the Dropbox API client: "db-" followed by the app key.
    static bool isClientScheme(const QString& scheme);

    // Tests: the state of the pending sign-in.
    static bool hasPendingSignIn();
    static bool hasPendingCodeVerifier();
    static std::optional<QString> pendingRedirectURI();

private:
    static bool exchangeCode(const QUrl& url, const QString& verifier, const QString& redirectURI,
        const QString& expectedState, std::shared_ptr<DropboxSignInWait> wait);
    static QCoro::Task<void> requestTokens(
        QString code, QString verifier, QString redirectURI, std::shared_ptr<DropboxSignInWait> wait);
    static QCoro::Task<void> completeWithGrant(
        std::weak_ptr<DropboxAuthProvider> provider, DropboxTokenGrant grant, std::shared_ptr<DropboxSignInWait> wait);
    // Ends `wait`: through finishPendingSignIn() while it is the pending one, else directly.
    static void endSignIn(const std::shared_ptr<DropboxSignInWait>& wait, std::exception_ptr failure);
    static bool handleClientRedirect(const QUrl& url);
    static void clearPending();
};

} // namespace tarnwick
