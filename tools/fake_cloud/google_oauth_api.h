#pragma once

#include "tools/fake_cloud/id_token_signer.h"
#include "tools/fake_cloud/provider_api.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>

namespace tarnwick::fakecloud {

struct CloudState;
class Exchange;

// Google's OAuth 2.0 for installed applications: the authorization endpoint (host "google-accounts") approves at
// once and sends the browser back to the loopback redirect URI with a code and the caller's state; the token
// endpoint (host "google-oauth2") trades codes, checked against their PKCE challenge, and refresh tokens for access
// tokens and an id_token.
//
// Control (PUT /_control/oauth/google): which account signs in, scopes to withhold from what is asked (to test a
// client's scope check), the access-token lifetime, and whether the user refuses consent.
class GoogleOAuthApi final : public ProviderApi {
public:
    static constexpr const char* accountsHost = "google-accounts";
    static constexpr const char* tokenHost = "google-oauth2";

    GoogleOAuthApi(CloudState& state, EVP_PKEY* signingKey);

    std::vector<std::string> hosts() const override { return { accountsHost, tokenHost }; }
    void registerRoutes(Router& router) override;
    void describeEndpoints(const HostUrl& hostUrl, QJsonObject& document) const override;
    void reset() override;

    // Google writes the short identity scopes out in full in what it grants.
    static QString canonicalScope(const QString& scope);

private:
    struct Settings {
        QString account;
        QStringList withheldScopes;
        qint64 accessTokenLifetime = 3599;
        bool deny = false;
    };

    void authorize(Exchange& exchange);
    void token(Exchange& exchange);
    void exchangeCode(Exchange& exchange, const QMap<QString, QString>& form);
    void refreshToken(Exchange& exchange, const QMap<QString, QString>& form);
    void updateSettings(Exchange& exchange);
    QJsonObject settingsJson() const;
    QString idToken(const QString& accountId, const QString& clientId, const QStringList& scopes) const;

    CloudState& m_state;
    IdTokenSigner m_signer;
    mutable std::mutex m_mutex;
    Settings m_settings;
    QMap<QString, QSet<QString>> m_grantedByAccountAndClient;
};

// Writes Google's OAuth error body {"error": …, "error_description": …}.
void writeOAuthError(Exchange& exchange, int status, const std::string& error, const std::string& description);

} // namespace tarnwick::fakecloud
