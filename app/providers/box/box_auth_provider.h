#pragma once

#include "app/engine/interfaces/auth_provider.h"
#include "app/engine/interfaces/token_preparing_auth_provider.h"
#include "app/engine/sign_in/sign_in_give_up.h"
#include "app/providers/box/box_access_token.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick {

class BoxKeychainItems;
class SignInKeepChoice;
struct SingleFlight;

// The Box sign-in. The application never trades a code or refreshes a token with Box itself: the browser goes to
// Box's authorization page with the maker's token-exchange backend as redirect target, the backend trades the code
// and sends the tokens on to the app's own URL scheme (BoxOAuthCoordinator), and refreshes go through the backend
// too. The tokens live in memory and in six items of the keychain service.
//
// One per process, created at launch and owned by a shared_ptr (its token providers refer to it weakly). Its state
// is written on the main thread; reads may come from any thread.
class BoxAuthProvider final : public QObject,
                              public AuthProvider,
                              public TokenPreparingAuthProvider,
                              public std::enable_shared_from_this<BoxAuthProvider> {
    Q_OBJECT
public:
    static constexpr auto tokenKeychainKey = "com.quorvane.Tarnwick.box.accessToken";
    static constexpr auto refreshTokenKeychainKey = "com.quorvane.Tarnwick.box.refreshToken";
    static constexpr auto accountIdKeychainKey = "com.quorvane.Tarnwick.box.accountId";
    static constexpr auto tokenExpiresAtKeychainKey = "com.quorvane.Tarnwick.box.tokenExpiresAt";
    static constexpr auto sessionIdKeychainKey = "com.quorvane.Tarnwick.box.sessionId";
    static constexpr auto folderIdKeychainKey = "com.quorvane.Tarnwick.box.folderId";

    static constexpr auto callbackPath = "/Prod/oauth/box/callback";
    static constexpr auto refreshPath = "/Prod/oauth/box/refresh";
    // A token is renewed before a backup once it expires within this many seconds.
    static constexpr qint64 refreshMarginSeconds = 300;
    static constexpr qint64 defaultLifetimeSeconds = 3600;

    // Opens the authorization URL in the user's browser; answers whether it could.
    using BrowserOpener = std::function<bool(const QUrl& url)>;

    // How a forced refresh after a refused request ended.
    enum class RefreshOutcome {
        refreshed,
        refused, // the sign-in cannot be renewed: "REAUTHENTICATE", or nothing kept to renew it with
        unreachable, // no answer that decides (no connection, a 429 or 5xx): the stored sign-in stays
    };

    // Observes "storageProviderDidChange" for its whole life. Restores nothing until startRestore().
    explicit BoxAuthProvider(QObject* parent = nullptr);
    ~BoxAuthProvider() override;

    // Starts the restore of the previous sign-in from the keychain and returns before it ends; the registration
    // calls it once, right after creating the provider.
    void startRestore();
    // Replaces the system browser (tests).
    void setBrowserOpener(BrowserOpener opener);

    // AuthProvider.
    QCoro::Task<bool> isSignedIn() override;
    QCoro::Task<std::optional<QString>> userDisplayName() override;
    QCoro::Task<std::optional<QString>> userEmail() override;
    // Opens Box's authorization page and returns once the backend's redirect has been applied; fails with the
    // redirect's reason, or with code 1 when a newer sign-in replaces this one.
    QCoro::Task<void> signIn() override;
    bool cancelSignIn() override;
    QCoro::Task<void> signOut() override;
    // A new BoxTokenProvider over this sign-in; nullptr while signed out.
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    // The token held, unchanged: no expiry test, no refresh.
    QCoro::Task<std::optional<QString>> accessToken() override;
    // "box_" + the account id; nothing while it is unknown or empty.
    QCoro::Task<std::optional<QString>> vaultUID() override;
    // Before a backup: saves what the keyring refused to take earlier, restores when no token is held, then
    // refreshes a token that expires within five minutes.
    QCoro::Task<void> refreshTokenIfNeeded() override;
    void saveUnsavedTokensBeforeQuit() override;

    // Rebuilds the signed-in state from the keychain; a call while a restore runs (the one started at launch) joins
    // it rather than starting another. Never fails; only a refusal of the refresh (isRefusal) signs out: a restore
    // that gets no decisive answer from Box or the backend keeps the stored sign-in, a token that expired or that Box
    // refused marked for renewal before its next use. A keyring that cannot be read restores nothing and changes
    // nothing; keyringReadFailure() says why until a restore reads it.
    QCoro::Task<void> restoreFromKeychain();
    // Whether Box accepts the token: true for a 2xx of GET /2.0/users/me, false for a 401. Any other answer says
    // nothing about the token and is thrown, as a failed connection is.
    QCoro::Task<bool> validateToken(QString token);
    // Stores a token set from the backend (sign-in or refresh), then reads the account's name and login. What the
    // keyring refuses to take is held in memory, read in place of the stored items, until it is saved.
    QCoro::Task<void> applyToken(BoxAccessToken token);
    // The same for the token set of a browser sign-in, in the other order: kept in the keyring first, and held only
    // then. Given up before the save has ended, it holds nothing, and the save puts back what the items held before it.
    QCoro::Task<void> applySignIn(BoxAccessToken token, SignInGiveUp giveUp);
    // Reads the account's display name and login; failures leave them as they were.
    QCoro::Task<void> fetchAccountInfo();
    // Forgets the account and its six items, then announces it with "storageProviderDidChange".
    QCoro::Task<void> clearInvalidToken();
    // Forgets the cached root folder id ("0", Box's root, stands in).
    QCoro::Task<void> clearCachedRootFolderID();

    // One refresh through the backend at a time: callers arriving while one runs share its outcome. It asks with the
    // stored session id or refresh token (those of a renewal the keyring has not taken yet first); while the keyring
    // cannot be read, with those held in memory, and without any it fails with the keyring's error, which is no
    // refusal.
    QCoro::Task<void> refreshAccessToken();
    // A forced refresh after a request was refused; never throws.
    QCoro::Task<bool> tryRefreshFor401();
    QCoro::Task<RefreshOutcome> refreshAfterAuthFailure();
    // After Box refused `refused` on a request: the token to send instead. The held token when it is another,
    // else one refreshed now; nothing when signed out or the refresh was refused (isRefusal). A refresh that gets no
    // answer throws NetworkRequestError, keeps the sign-in and marks its token for renewal before its next use.
    QCoro::Task<std::optional<QString>> tokenReplacing(QString refused);
    // Whether a refresh failed for good, which alone ends the sign-in: the backend's "REAUTHENTICATE", or a keyring
    // that holds no session id and no refresh token to ask with. Every other failure leaves the sign-in as it was.
    static bool isRefusal(const std::exception_ptr& failure);

    // The authorization URL and the state it carries, for the given client id and app redirect URI. The state is
    // percent-encoded in full in the URL, so Base64's "+", "/" and "=" arrive unchanged. Throws code 400 when no URL
    // can be built.
    struct AuthorizeRequest {
        QUrl url;
        QString state;
    };
    static AuthorizeRequest makeAuthorizeURL(const QString& clientID, const QString& appRedirectURI);

    // The in-memory state.
    std::optional<QString> currentAccessToken() const;
    std::optional<QString> refreshToken() const;
    std::optional<QString> accountId() const;
    std::optional<QString> accountName() const;
    std::optional<QString> accountEmail() const;
    std::optional<QDateTime> tokenExpiresAt() const;
    // The cached root folder id; absent means Box's root folder "0".
    std::optional<QString> folderID() const;
    std::optional<QString> keyringReadFailure() const override;

    // The bundle identifier, "com.quorvane.Tarnwick" when there is none.
    static QString bundleIdentifier();
    // The bundle identifier followed by "://oauth/box".
    static QString appRedirectURI();
    // BOX_CLIENT_SECRET when set (even empty), else the "BoxClientSecret" property, else empty. Never built in,
    // never sent; only whether it is empty matters.
    static QString clientSecretSetting();

Q_SIGNALS:
    // The signed-in state, the account's names or the token changed.
    void stateChanged();

private:
    struct Fields {
        std::optional<QString> accessToken;
        std::optional<QString> refreshToken;
        std::optional<QString> accountId;
        std::optional<QString> accountName;
        std::optional<QString> accountEmail;
        std::optional<QDateTime> tokenExpiresAt;
        std::optional<QString> folderID;
        // The token-exchange backend's session, as stored; what a refresh asks with while the keyring cannot be read.
        std::optional<QString> sessionID;
        // Why the last restore could not read the keyring.
        std::optional<QString> keyringReadFailure;
    };

    Fields fields() const;
    void editFields(const std::function<void(Fields&)>& edit);
    // A token set into the fields, and into the keyring (what it refuses is held in memory).
    void holdToken(const BoxAccessToken& token, const QDateTime& expiresAt);
    // Saves the keyring items, holding in memory what the keyring refuses. A sign-in's save keeps them only when
    // `signIn` keeps the sign-in (see PendingKeyringItems::saveSignIn).
    QCoro::Task<void> saveToken(
        QList<QPair<QString, QString>> values, std::shared_ptr<SignInKeepChoice> signIn = nullptr);
    QCoro::Task<void> forgetAccount();
    void handleProviderChange();
    // The stored account id, root folder id and refresh token into the fields.
    QCoro::Task<void> loadStoredAccount();
    // The stored token and the expiry it keeps when a refresh at restore gets no answer that decides.
    struct KeptToken {
        QString accessToken;
        std::optional<QDateTime> expiresAt;
    };
    QCoro::Task<void> performRestore();
    // The restore's steps; throws when the keyring cannot be read.
    QCoro::Task<void> restoreStoredSignIn();
    QCoro::Task<void> restoreWithRefresh(KeptToken kept);
    QCoro::Task<void> performRefresh();
    // Writes the items the keyring refused to take earlier, if it takes them now.
    QCoro::Task<void> saveUnsavedSignIn();
    // What a refresh asks with: the stored session id and refresh token, or those held while the keyring cannot be
    // read.
    struct RenewalCredentials {
        std::optional<QString> sessionID;
        std::optional<QString> refreshToken;
    };
    QCoro::Task<RenewalCredentials> renewalCredentials();
    // One refresh after Box refused a token, logged: its failure, or none when it succeeded.
    struct RefreshAttempt {
        std::exception_ptr failure;
    };
    QCoro::Task<RefreshAttempt> refreshFor401();
    QCoro::Task<void> requestBackendRefresh(std::optional<QString> sessionID, std::optional<QString> refreshToken);
    QCoro::Task<void> handleRefreshResponse(QByteArray body, std::optional<QString> sentRefreshToken);

    mutable std::mutex m_mutex;
    Fields m_fields;
    // Shared with the keyring work on worker threads, which may outlive a call.
    std::shared_ptr<BoxKeychainItems> m_items;
    BrowserOpener m_browserOpener;
    // The refresh running now; its callers and those that join it wait for it.
    std::shared_ptr<SingleFlight> m_inFlightRefresh;
    // The restore running now, likewise.
    std::shared_ptr<SingleFlight> m_inFlightRestore;
    // The newest browser sign-in, from its start to its save.
    std::optional<SignInGiveUp> m_signingIn;
};

} // namespace tarnwick
