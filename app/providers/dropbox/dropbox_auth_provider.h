#pragma once

#include "app/engine/concurrency/single_flight.h"
#include "app/engine/interfaces/auth_provider.h"
#include "app/engine/interfaces/token_preparing_auth_provider.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

class QThreadPool;

namespace tarnwick {

class KeychainService;
class PendingKeyringItems;
class SignInBrowser;
class SignInGiveUp;
class SignInKeepChoice;

// The sign-in of the one connected Dropbox account: its access and refresh tokens and account id in the keyring
// (the encryption keychain service), restored and checked at start-up, renewed against Dropbox's token endpoint with
// at most one renewal at a time, and handed out through DropboxTokenProvider. The browser sign-in is
// DropboxOAuthCoordinator's; it ends in applyToken().
//
// Lives on the main thread, where all its fields are read and written. Keyring calls run in order on a worker
// thread of their own. Credentials are dropped only when Dropbox refuses them: a renewal that fails because Dropbox
// cannot be reached (no network, a time-out, a server error) leaves the session and the stored items alone.
class DropboxAuthProvider final : public QObject,
                                  public AuthProvider,
                                  public TokenPreparingAuthProvider,
                                  public std::enable_shared_from_this<DropboxAuthProvider> {
    Q_OBJECT
public:
    struct Options {
        // The system browser unless given.
        std::shared_ptr<SignInBrowser> browser;
        // KeychainService::shared() unless given.
        KeychainService* keychain = nullptr;
        // Starts restoreSession() on construction, as the application does.
        bool restoreOnCreation = true;
    };

    // What tryRefreshFor401() came to.
    enum class RefreshOutcome {
        refreshed,
        refused, // Dropbox refused the refresh token, or there is none: the session cannot be renewed
        failed, // any other failure (no network, a server error, no app key): the session may still be good
    };

    // How validateToken() found a token.
    enum class TokenCheck { valid, rejected, unreachable };

    static inline const QString tokenKeychainKey = QStringLiteral("com.quorvane.Tarnwick.dropbox.accessToken");
    static inline const QString refreshTokenKeychainKey = QStringLiteral("com.quorvane.Tarnwick.dropbox.refreshToken");
    static inline const QString accountIdKeychainKey = QStringLiteral("com.quorvane.Tarnwick.dropbox.accountId");
    static inline const QString tokenCreatedAtKeychainKey
        = QStringLiteral("com.quorvane.Tarnwick.dropbox.tokenCreatedAt");
    static inline const QString tokenExpiresAtKeychainKey
        = QStringLiteral("com.quorvane.Tarnwick.dropbox.tokenExpiresAt");

    // Access tokens without an expiry last four hours; one within five minutes of its end counts as expired.
    static constexpr qint64 defaultLifetimeSeconds = 14400;
    static constexpr qint64 expiryMarginSeconds = 300;

    // The system browser and keyring; restores the saved session at once.
    DropboxAuthProvider();
    explicit DropboxAuthProvider(Options options);
    ~DropboxAuthProvider() override;

    // AuthProvider.
    QCoro::Task<bool> isSignedIn() override;
    QCoro::Task<std::optional<QString>> userDisplayName() override;
    QCoro::Task<std::optional<QString>> userEmail() override;
    // The browser sign-in (DropboxOAuthCoordinator); returns once the account is connected.
    QCoro::Task<void> signIn() override;
    bool cancelSignIn() override;
    // Forgets the session and its stored items, without announcing it.
    QCoro::Task<void> signOut() override;
    // A new DropboxTokenProvider over this sign-in; nullptr without an access token.
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    // The access token held, as it is: no expiry test, no renewal.
    QCoro::Task<std::optional<QString>> accessToken() override;
    // "dropbox_" + the account id; nothing without one.
    QCoro::Task<std::optional<QString>> vaultUID() override;
    std::optional<QString> keyringReadFailure() const override;

    // A usable access token: renewed when it has expired, restored from the keyring when none is held; what the
    // keyring refused to take earlier is saved first. Fails with code 401 "Dropbox is not signed in" when there is
    // no session at all.
    QCoro::Task<void> refreshTokenIfNeeded() override;
    void saveUnsavedTokensBeforeQuit() override;

    // Rebuilds the session from the keyring, checking the token with Dropbox or renewing it. Never fails. A keyring
    // that cannot be read restores nothing and changes nothing; keyringReadFailure() says why until a restore reads
    // it.
    QCoro::Task<void> restoreSession();
    // Renews the access token with the refresh token held, else the stored one; every caller while a renewal runs
    // joins that renewal. A keyring that cannot be read fails it with the keyring's error, which is no refusal.
    QCoro::Task<void> refreshAccessToken();
    // One renewal after Dropbox refused the access token. Never fails.
    QCoro::Task<RefreshOutcome> tryRefreshFor401();
    bool isTokenExpired() const;
    // Takes a new set of tokens into the fields and the keyring; what the keyring refuses to take is held in memory,
    // read in place of the stored items, until it is saved. Without an expiry the token lasts four hours; an absent
    // or empty refresh token or account id leaves the held one.
    QCoro::Task<void> applyToken(QString accessToken, std::optional<QString> accountId,
        std::optional<QString> refreshToken, std::optional<QDateTime> expiresAt);
    // The same for the tokens of a browser sign-in, in the other order: kept in the keyring first, and held as the
    // session only then. Given up before the save has ended, it holds nothing, and the save puts back what the items
    // held before it.
    QCoro::Task<void> applySignIn(QString accessToken, QString accountId, std::optional<QString> refreshToken,
        std::optional<QDateTime> expiresAt, SignInGiveUp giveUp);
    // Asks Dropbox for the current account with `token`.
    QCoro::Task<TokenCheck> validateToken(QString token);
    // Fills the account name and e-mail; a failure leaves them as they were. Never fails.
    QCoro::Task<void> fetchAccountInfoIfNeeded();
    // Forgets the session and its stored items and posts "storageProviderDidChange".
    void clearInvalidToken();

    // Whether a failure of refreshAccessToken() means the session can no longer be renewed.
    static bool isFinalRefreshFailure(const std::exception& error);

    const std::optional<QString>& heldAccessToken() const { return m_accessToken; }
    const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    const std::optional<QString>& accountId() const { return m_accountId; }
    const std::optional<QString>& accountName() const { return m_accountName; }
    const std::optional<QString>& accountEmail() const { return m_accountEmail; }
    const std::optional<QDateTime>& tokenExpiresAt() const { return m_tokenExpiresAt; }
    const std::shared_ptr<SignInBrowser>& browser() const { return m_browser; }
    KeychainService& keychain() const;

    // The "DropboxAppKey" application property; empty when it is not a text.
    static QString dropboxAppKey();
    // An application/x-www-form-urlencoded body: values percent-encoded except letters, digits and "-_.~".
    static QByteArray formURLEncoded(const QList<QPair<QString, QString>>& fields);

Q_SIGNALS:
    // The session was restored, renewed, taken from a sign-in, or forgotten.
    void sessionChanged();

private:
    // The keyring items as a restore reads them; an item whose bytes are not UTF-8 text is absent.
    struct StoredSession;
    // A new set of tokens, as the fields take it and as the keyring keeps it.
    struct Session;

    Session sessionOf(QString accessToken, std::optional<QString> accountId, std::optional<QString> refreshToken,
        std::optional<QDateTime> expiresAt) const;
    void holdSession(const Session& session);
    // Keeps the items, or holds in memory what the keyring refuses to take. A sign-in's save keeps them only when
    // `signIn` keeps the sign-in (see PendingKeyringItems::saveSignIn).
    QCoro::Task<void> saveSession(
        QList<QPair<QString, QByteArray>> items, std::shared_ptr<SignInKeepChoice> signIn = nullptr);
    // Keyring calls of every Dropbox sign-in run on one thread, one after the other, so a deletion queued before a
    // save never lands after it.
    static QThreadPool* keychainQueue();

    // The stored items; nothing, with keyringReadFailure() set, when the keyring cannot be read.
    QCoro::Task<std::optional<StoredSession>> readStoredSession();

    QCoro::Task<void> performTokenRefresh();
    // Writes the items the keyring refused to take earlier, if it takes them now.
    QCoro::Task<void> saveUnsavedSession();
    // The restore's renewal: once, and once more when that fails (the fallback). Clears the session when Dropbox
    // refused it; after any other failure the restored token (if any) stays held, unchecked.
    QCoro::Task<void> renewRestoredSession(std::optional<QString> restoredToken, std::optional<QString> accountId);
    void forgetFields();
    QCoro::Task<void> deleteStoredItems();

    std::shared_ptr<SignInBrowser> m_browser;
    KeychainService* m_keychain;
    // The session's items, shared with the keyring work on the keyring's thread.
    std::shared_ptr<PendingKeyringItems> m_items;

    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<QString> m_accountId;
    std::optional<QString> m_accountName;
    std::optional<QString> m_accountEmail;
    std::optional<QDateTime> m_tokenExpiresAt;
    // The stored creation date of the tokens held; the expiry test falls back on it when no expiry is known.
    std::optional<QDateTime> m_tokenCreatedAt;
    // Why the last restore could not read the keyring.
    std::optional<QString> m_keyringReadFailure;
    std::shared_ptr<SingleFlight> m_inFlightRefresh;
};

} // namespace tarnwick
