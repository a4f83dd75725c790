#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>

namespace tarnwick::fakecloud {

// The fake's users and the credentials handed to them: bearer access tokens (with scopes and an expiry), refresh
// tokens and single-use authorization codes. Shared by every provider API; each token remembers the client that
// obtained it.
class AccountStore {
public:
    struct Account {
        QString id; // stable subject id, for example "1072…"
        QString email;
        QString name;
        qint64 quotaBytes = 0; // 0: unlimited
    };

    struct Grant {
        QString accountId;
        QString clientId;
        QStringList scopes;
        qint64 expiresAtMs = 0;
    };

    struct Tokens {
        QString accessToken;
        QString refreshToken; // empty when none was issued
        qint64 expiresIn = 0;
        QStringList scopes;
    };

    struct AuthorizationCode {
        QString accountId;
        QString clientId;
        QString redirectUri;
        QStringList scopes;
        QString challenge;
        QString challengeMethod;
        qint64 expiresAtMs = 0;
    };

    enum class TokenState { Valid, Unknown, Expired };

    // Creates an account; an empty id gets a fresh numeric one. nullopt when the e-mail or id is taken.
    std::optional<Account> createAccount(const QString& email, const QString& name, const QString& id = {});
    // By id or by e-mail.
    std::optional<Account> account(const QString& idOrEmail) const;
    QList<Account> accounts() const;
    bool setQuota(const QString& accountId, qint64 bytes);

    // Issues an access token (and, when asked, a refresh token) for the account.
    Tokens issue(const QString& accountId, const QString& clientId, const QStringList& scopes, qint64 lifetimeSeconds,
        bool withRefreshToken);
    // A new access token for a refresh token of the same client; nullopt when the refresh token is unknown, revoked
    // or belongs to another client.
    std::optional<Tokens> refresh(const QString& refreshToken, const QString& clientId, qint64 lifetimeSeconds);
    // Refresh with rotation (Box): a new access token and a new refresh token, and the old refresh token stops
    // working. An empty `clientId` accepts the refresh token of any client. nullopt as for refresh().
    std::optional<Tokens> rotate(const QString& refreshToken, const QString& clientId, qint64 lifetimeSeconds);
    TokenState check(const QString& accessToken, Grant* grant = nullptr) const;

    // Ends a token's life early; all of an account's tokens when `accessToken` is empty.
    int expireAccessTokens(const QString& accessToken, const QString& accountId = {});
    bool revokeRefreshToken(const QString& refreshToken);

    QString createCode(const AuthorizationCode& code);
    // Codes are single use: taking one removes it.
    std::optional<AuthorizationCode> takeCode(const QString& code);

    QJsonObject save() const;
    void load(const QJsonObject& json);
    void clear();

    static QJsonObject toJson(const Account& account);

private:
    mutable std::mutex m_mutex;
    std::map<QString, Account> m_accounts;
    std::map<QString, Grant> m_accessTokens;
    std::map<QString, Grant> m_refreshTokens;
    std::map<QString, AuthorizationCode> m_codes;
};

} // namespace tarnwick::fakecloud
