#pragma once

#include "app/engine/concurrency/single_flight.h"
#include "app/providers/google_drive/google_user.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace tarnwick {

class GoogleSignInClient;

// The application's one gateway to Google sign-in: who is signed in, the interactive sign-in (refused when either
// required Drive scope was not granted), the silent restore at launch, token refreshes with at most one in flight,
// additional scopes, and the switch of the active vault to the signed-in account.
//
// Confined to the main thread: every call and every read of its state happens there.
class GoogleAuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY signedInUserChanged)
    Q_PROPERTY(QString userName READ userNameText NOTIFY signedInUserChanged)
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY signedInUserChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)

public:
    // Posted when a sign-in is refused for a missing Drive scope; "error" holds the refusal's text and "missing"
    // the scopes that were not granted.
    static inline const QString authRejectedMissingPermissions = QStringLiteral("authRejectedMissingPermissions");

    // Configures the client with the Google client id of the application properties (left unconfigured when there
    // is none, or in previews). A client over the system browser and the shared keyring unless given.
    explicit GoogleAuthService(std::shared_ptr<GoogleSignInClient> client = nullptr, QObject* parent = nullptr);
    ~GoogleAuthService() override;

    GoogleSignInClient& client() const { return *m_client; }

    const std::optional<GoogleUser>& signedInUser() const { return m_signedInUser; }
    void setSignedInUser(std::optional<GoogleUser> user);
    bool isSignedIn() const { return m_signedInUser.has_value(); }
    bool isRestoring() const { return m_isRestoring; }
    void setIsRestoring(bool restoring);
    // Whether a token refresh is in flight.
    bool isRefreshing() const { return m_refreshFlight != nullptr; }
    // Why the last restore could not read the kept sign-in from the keyring ("the keyring is locked"); nothing when
    // it was read, or once an account is signed in.
    const std::optional<QString>& keyringReadFailure() const { return m_keyringReadFailure; }

    // Nothing when signed out (or the account does not tell).
    std::optional<QString> userName() const;
    std::optional<QString> userEmail() const;
    std::optional<QString> userID() const;
    std::optional<QString> idTokenString() const;

    // Starts the interactive sign-in and returns at once; the outcome arrives in handleSignInResult().
    void signIn();
    // The same sign-in, awaited: returns once the browser has answered (or the wait for it ended) and
    // handleSignInResult() has taken the outcome, and throws the sign-in's failure. Returns at once when no window
    // can present the sign-in.
    QCoro::Task<void> signInAwaitingAnswer();
    // Starts the silent restore of the kept sign-in and returns at once; isRestoring is true meanwhile.
    void restorePreviousSignIn();
    // The same restore, awaited, when nobody is signed in because the last restore could not read the keyring (it
    // was locked at launch); nothing otherwise.
    QCoro::Task<void> restoreAgainIfKeyringWasUnreadable();
    // Joins the refresh in flight, or starts one: new tokens for the signed-in account, or the kept sign-in restored
    // when nobody is signed in ("No previous sign-in found", code 401, when there is none).
    QCoro::Task<void> refreshTokens();
    // After Google refused `refused` on a request: the token to send instead. The signed-in account's newer token
    // when it has one, else a refreshed one; the refused token is never handed out again. Nothing when nobody is
    // signed in or Google refused the refresh token. A refresh that gets no answer (no connection, 429, 5xx) throws
    // and keeps the sign-in.
    QCoro::Task<std::optional<QString>> tokenReplacing(QString refused);
    // The interactive consent for further scopes; the granted scopes are not checked and the vault stays.
    QCoro::Task<void> requestAdditionalScopes(QStringList scopes);
    // Empty when signed out.
    QSet<QString> grantedScopes() const;
    // Signs the client out (forgetting the kept sign-in) and clears the signed-in account.
    void signOut();

    // Where an interactive sign-in ends: `error` when it failed, else the account.
    void handleSignInResult(std::optional<GoogleUser> user, std::exception_ptr error);

Q_SIGNALS:
    void signedInUserChanged();
    void isRestoringChanged();

private:
    QString userNameText() const { return userName().value_or(QString()); }
    QString userEmailText() const { return userEmail().value_or(QString()); }
    // The scopes of an interactive sign-in; nothing, and the error logged, when no window can present it.
    std::optional<QStringList> interactiveSignInScopes() const;
    struct InteractiveSignInEnd {
        std::exception_ptr failure;
    };
    // Answers the sign-in's failure, once handleSignInResult() has taken it.
    QCoro::Task<InteractiveSignInEnd> runInteractiveSignIn(QStringList scopes);
    QCoro::Task<void> runRestore();
    QCoro::Task<void> refreshBody();
    QCoro::Task<void> acceptSignIn(GoogleUser user);
    QCoro::Task<void> activateVaultOf(GoogleUser user);
    // Clears the account from the event loop, after the current handler (and its observers) ran.
    void clearSignedInUserLater();
    // Notes whether a restore that ended with `failure` (none: it read the keyring) could not read the keyring.
    void noteRestoreOutcome(const std::exception_ptr& failure);

    std::shared_ptr<GoogleSignInClient> m_client;
    std::optional<GoogleUser> m_signedInUser;
    bool m_isRestoring = false;
    // The window and the backup screen both ask for the restore at start; the second asks while the first runs.
    bool m_restoreInFlight = false;
    std::shared_ptr<SingleFlight> m_refreshFlight;
    std::optional<QString> m_keyringReadFailure;
};

} // namespace tarnwick
