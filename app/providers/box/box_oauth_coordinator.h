#pragma once

#include "app/engine/sign_in/sign_in_give_up.h"
#include "app/providers/box/box_access_token.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <variant>

namespace tarnwick {

class BoxAuthProvider;
class OneShotCompletion;

// The end of a Box sign-in: the token-exchange backend sends the browser to the app's own URL scheme
// ("<bundle identifier>://oauth/box") with the tokens in the query, and the shell offers that URL here. The one
// pending sign-in of the process waits in a slot until its redirect arrives.
//
// A redirect is accepted only when its "state" carries the CSRF token of the pending sign-in. The redirect URL
// carries tokens, so it is never logged, at any level: a log line shows its scheme, host and path only.
class BoxOAuthCoordinator {
public:
    BoxOAuthCoordinator() = delete;

    // What signIn() leaves in the slot.
    struct PendingSignIn {
        std::shared_ptr<BoxAuthProvider> provider;
        std::shared_ptr<OneShotCompletion> continuation;
        // The "state" exactly as the authorization URL carried it (before percent-encoding).
        QString state;
        QString appRedirectURI;
        // Reaches the sign-in's account lookup and save as well.
        SignInGiveUp giveUp;
    };

    using Result = std::variant<BoxAccessToken, std::exception_ptr>;

    // Puts the sign-in in the slot; a sign-in that was still waiting there fails with code 1 "Box sign-in was
    // replaced by a newer sign-in".
    static void setPendingSignIn(PendingSignIn pending);
    static bool hasPendingSignIn();

    // True when the URL is a Box redirect that the pending sign-in consumed, whatever the outcome of that sign-in.
    // Main thread.
    static bool handleRedirect(const QUrl& url);
    // Ends the pending sign-in: a failure at once, a token after it has been applied. Dropped when none waits.
    static void resumeWith(Result result);
    // Ends the pending sign-in as cancelled (AuthProvider::userCancelledErrorCode): its redirect, arriving later,
    // finds nothing waiting.
    static void cancelPendingSignIn();
    // The Box user id that goes with an access token (GET /2.0/users/me).
    static QCoro::Task<QString> fetchAccountID(QString accessToken);

    // "scheme://host/path": what a log line may show of a redirect.
    static QString loggableText(const QUrl& url);
};

} // namespace tarnwick
