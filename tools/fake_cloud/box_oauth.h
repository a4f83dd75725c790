#pragma once

#include "tools/fake_cloud/account_store.h"
#include "tools/fake_cloud/router.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace tarnwick::fakecloud {

struct CloudState;

// Box's OAuth 2.0: the authorization page on the account host ("box-account", /api/oauth2/authorize) approves at
// once and sends the browser to the redirect URI with a code and the caller's state; the token endpoint on the API
// host (/oauth2/token) trades codes and refresh tokens for tokens, with the app's client secret. Box refresh tokens
// are single use: every refresh hands out a new one.
//
// The app's registration lives here: its client secret (from --box-client-secret or the control API; without one
// the token endpoint refuses every client) and, optionally, its client id. Control (GET and PUT
// /_control/oauth/box): which account signs in, whether the user refuses consent, the access-token lifetime, the
// client id and secret. The secret is never shown, only whether one is set.
class BoxOAuth {
public:
    static constexpr const char* accountHost = "box-account";

    BoxOAuth(CloudState& state, QString clientSecret);

    // The answer of a code or refresh exchange: tokens, or an OAuth error with its description.
    struct Outcome {
        std::optional<AccountStore::Tokens> tokens;
        QString accountId;
        QString clientId;
        QString error;
        QString description;
    };

    // `clientId` empty: the code's own client (the token-exchange backend is the app's, whatever id the app sent).
    Outcome exchangeCode(
        const QString& code, const QString& clientId, const QString& clientSecret, const QString& redirectUri);
    Outcome refresh(const QString& refreshToken, const QString& clientId, const QString& clientSecret);
    QString clientSecret() const;

    void registerOn(Router& router, const std::string& apiHost);
    void reset();

private:
    struct Settings {
        QString account;
        bool deny = false;
        qint64 accessTokenLifetime = 3600;
        QString clientId;
        QString clientSecret;
    };

    void authorize(Exchange& exchange);
    void token(Exchange& exchange);
    void updateSettings(Exchange& exchange);
    QJsonObject settingsJson() const;
    Settings settings() const;
    std::optional<QString> refuseClient(const QString& clientId, const QString& clientSecret) const;

    CloudState& m_state;
    const QString m_initialSecret;
    mutable std::mutex m_mutex;
    Settings m_settings;
};

} // namespace tarnwick::fakecloud
