#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// A Box token set as the token-exchange backend hands it out, at sign-in (through the redirect) or at a refresh.
// Applied member by member; never stored as a whole.
struct BoxAccessToken {
    QString accessToken;
    std::optional<QString> refreshToken;
    // Lifetime in seconds, counted from the moment the token is applied.
    qint64 expiresIn = 3600;
    // Box's user id; always present when the redirect handler builds the token.
    std::optional<QString> accountID;
    // The backend's session id, which refreshes name the account by.
    std::optional<QString> sessionID;
    // The id of the remote root folder ".tarnwick" the backend reports.
    std::optional<QString> folderID;
};

} // namespace tarnwick
