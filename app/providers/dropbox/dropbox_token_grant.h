#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// What a successful Dropbox sign-in hands to the sign-in provider.
struct DropboxTokenGrant {
    QString accessToken;
    QString uid;
    std::optional<QString> refreshToken;
    std::optional<double> expiresAt; // seconds since 1970
};

} // namespace tarnwick
