#pragma once

#include "app/engine/sign_in/sign_in_give_up.h"
#include "app/providers/google_drive/google_token_store.h"
#include "app/providers/google_drive/google_user.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick {

class KeychainStore;
class LoopbackRedirectReceiver;
class SignInBrowser;

// Google's OAuth 2.0 flow for installed applications: the consent page in the user's browser, the answer on a
// loopback address, the code traded for tokens with a PKCE proof (S256) and a checked "state". Keeps the sign-in
// in the keyring, restores it at launch and refreshes its tokens. The identity scopes are always asked for, so the
// ID token names the account. Endpoints come from the Endpoints table; tokens and codes are never logged.
//
// Lives on the main thread. Only one interactive sign-in runs at a time: a new one ends the one still under way.
class GoogleSignInClient : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        QString clientID;
        // Some client types need one; it is configuration, never built in.
        std::optional<QString> clientSecret;
    };

    static inline const QStringList identityScopes { QStringLiteral("openid"), QStringLiteral("email"),
        QStringLiteral("profile") };

    // The system browser and the shared keyring unless given.
    explicit GoogleSignInClient(
        std::shared_ptr<SignInBrowser> browser = nullptr, KeychainStore* keychain = nullptr, QObject* parent = nullptr);
    ~GoogleSignInClient() override;

    // Nothing: unconfigured, every sign-in fails with GoogleSignInError::notConfigured.
    void setConfiguration(std::optional<Configuration> configuration);
    const std::optional<Configuration>& configuration() const { return m_configuration; }

    bool canPresentSignIn() const;

    // The interactive sign-in asking for the identity scopes and `scopes`. With `includeGrantedScopes` the grant also
    // keeps what the account granted before (adding scopes to a sign-in). Throws GoogleSignInError, or the keyring's
    // error when the sign-in cannot be kept.
    QCoro::Task<GoogleUser> signIn(QStringList scopes, bool includeGrantedScopes = false);
    // The kept sign-in, its tokens refreshed when they are about to expire; nothing when none is kept. Without a
    // connection the kept account is answered as it is (its token is refreshed when next asked for); a refresh token
    // Google no longer accepts is forgotten and reported.
    QCoro::Task<std::optional<GoogleUser>> restorePreviousSignIn();
    // New tokens for `user` from the token endpoint, kept in the keyring; what the keyring refuses to take is held in
    // memory, restored in place of the stored sign-in, until it is saved.
    QCoro::Task<GoogleUser> refreshTokens(GoogleUser user);
    // Writes the tokens the keyring refused to take earlier, if it takes them now. The second queues that write as the
    // program ends, counted among the writes the end waits for (KeyringWritesUnderWay).
    QCoro::Task<void> saveUnsavedTokens();
    void saveUnsavedTokensBeforeQuit();
    // Ends the interactive sign-in under way with GoogleSignInError::cancelled, at whatever step it is: its listener
    // closes, its token request goes unread, and a save under way puts back the sign-in the keyring kept before it.
    // False when it came too late: the sign-in has saved its tokens and ends signed in.
    bool cancelPendingSignIn();
    // Ends a sign-in still waiting and forgets the kept one.
    void signOut();

    // Whether a token request failed without an answer that decides: no connection, or a 429 or 5xx from the token
    // endpoint. The sign-in then stays as it was.
    static bool isNoAnswer(const std::exception& error);

private:
    QCoro::Task<QJsonObject> tokenRequest(QList<QPair<QString, QString>> form, bool refreshing);
    // The browser's answer traded for tokens, and the sign-in saved, each step given up with the sign-in.
    QCoro::Task<GoogleUser> redeemCode(QList<QPair<QString, QString>> form, SignInGiveUp giveUp);
    QCoro::Task<void> forgetStoredSignIn();
    QList<QPair<QString, QString>> clientFields() const;

    std::shared_ptr<SignInBrowser> m_browser;
    GoogleTokenStore m_store;
    std::optional<Configuration> m_configuration;
    QPointer<LoopbackRedirectReceiver> m_pending;
    // The interactive sign-in under way, from its start to its save.
    std::optional<SignInGiveUp> m_signingIn;
};

} // namespace tarnwick
