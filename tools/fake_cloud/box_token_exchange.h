#pragma once

#include "tools/fake_cloud/router.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>

namespace tarnwick::fakecloud {

class BoxOAuth;
struct CloudState;

// The application maker's token-exchange backend for Box, on its own host ("box-token-exchange"): the app never
// holds Box's client secret, so the backend trades codes and refresh tokens for it.
//
//   GET  /Prod/oauth/box/callback?code=…&state=…  Box's redirect after sign-in. The backend trades the code, makes
//        sure the account has the folder ".tarnwick" in its root, opens a backend session and sends the browser on to
//        the app's redirect URI (the "redirect_uri" inside the Base64 JSON state, which must be one of the allowed
//        app URIs) with access_token, refresh_token, expires_in, session_id, folder_id and the state unchanged, or
//        with error and error_description.
//   POST /Prod/oauth/box/refresh  {"session_id": …} or {"refresh_token": …}: new tokens; 401 {"error":
//        "REAUTHENTICATE"} when the session is unknown or Box refuses the refresh token.
//
// Control (GET and PUT /_control/box/backend): the allowed app redirect URIs, whether refreshes are refused, and
// whether answers carry the refresh token, the session id and the folder id.
class BoxTokenExchange {
public:
    static constexpr const char* host = "box-token-exchange";
    static constexpr const char* callbackPath = "/Prod/oauth/box/callback";

    BoxTokenExchange(CloudState& state, BoxOAuth& oauth);

    void registerOn(Router& router);
    void reset();

    QJsonObject saveSessions() const;
    void loadSessions(const QJsonObject& json);

private:
    struct Settings {
        QStringList appRedirectUris { QStringLiteral("com.quorvane.Tarnwick://oauth/box") };
        bool refuseRefresh = false;
        bool returnRefreshToken = true;
        bool returnSessionId = true;
        bool reportFolderId = true;
    };
    struct Session {
        QString accountId;
        QString clientId;
        QString refreshToken;
    };

    void callback(Exchange& exchange);
    void refresh(Exchange& exchange);
    void updateSettings(Exchange& exchange);
    QJsonObject settingsJson() const;
    Settings settings() const;
    // The app URI a callback answers to; nullopt (with the error page written) when the state names one that is not
    // allowed.
    std::optional<QString> appRedirectFor(Exchange& exchange, const Settings& current) const;
    QString ensureAppFolder(const QString& accountId);

    CloudState& m_state;
    BoxOAuth& m_oauth;
    mutable std::mutex m_mutex;
    Settings m_settings;
    std::map<QString, Session> m_sessions;
};

} // namespace tarnwick::fakecloud
