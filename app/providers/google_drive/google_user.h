#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// A signed-in Google account as the sign-in client holds it: who it is (from the OpenID claims of its ID token),
// its tokens and the scopes it granted. Tokens never leave this object for a log line.
struct GoogleUser {
    struct Profile {
        std::optional<QString> name;
        std::optional<QString> email;

        bool operator==(const Profile&) const = default;
    };

    // Absent when the ID token carries neither a name nor an e-mail.
    std::optional<Profile> profile;
    // The "sub" claim: Google's stable account id; empty when unknown.
    QString userID;
    QString accessToken;
    // Absent when the token endpoint gave no lifetime.
    std::optional<QDateTime> accessTokenExpiry;
    std::optional<QString> idToken;
    QString refreshToken;
    QStringList grantedScopes;

    // Applies the identity claims of a JWT's payload; an unreadable token leaves the fields as they were.
    void applyIdToken(const QString& token);

    // The form kept in the keyring (tokens included) and read back.
    QJsonObject toStoredJson() const;
    static std::optional<GoogleUser> fromStoredJson(const QJsonObject& json);

    bool operator==(const GoogleUser&) const = default;
};

} // namespace tarnwick
