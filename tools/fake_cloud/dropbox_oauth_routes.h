#pragma once

#include "tools/fake_cloud/router.h"

#include <QMap>
#include <QString>

namespace tarnwick::fakecloud {

struct CloudState;
class DropboxSettings;

// Dropbox's OAuth 2.0 code flow for apps without a secret. The authorization page ("/oauth2/authorize" on the web
// host) approves at once and sends the browser back to the loopback redirect URI with a code and the caller's state;
// the token endpoint ("/oauth2/token" on the API host) trades a code, checked against its PKCE challenge, or a
// refresh token for a short-lived access token. "token_access_type=offline" adds a refresh token to the grant.
//
// Control (PUT /_control/oauth/dropbox): which account signs in, the access-token lifetime, and whether the user
// refuses access.
class DropboxOAuthRoutes {
public:
    DropboxOAuthRoutes(CloudState& state, DropboxSettings& settings)
        : m_state(state)
        , m_settings(settings)
    {
    }

    void registerOn(Router& router, const std::string& webHost, const std::string& apiHost);

private:
    void authorize(Exchange& exchange);
    void token(Exchange& exchange);
    void exchangeCode(Exchange& exchange, const QMap<QString, QString>& form, const QString& clientId);
    void refresh(Exchange& exchange, const QMap<QString, QString>& form, const QString& clientId);
    void updateSettings(Exchange& exchange);
    QJsonObject settingsJson() const;

    CloudState& m_state;
    DropboxSettings& m_settings;
};

} // namespace tarnwick::fakecloud
