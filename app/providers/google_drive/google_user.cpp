#include "app/providers/google_drive/google_user.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick {

namespace {

std::optional<QString> nonEmptyString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// The claims of a JWT, read without checking its signature: the token came straight from Google's token endpoint
// over TLS, which is what vouches for it.
std::optional<QJsonObject> jwtClaims(const QString& token)
{
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray::FromBase64Result payload = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*payload);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

void GoogleUser::applyIdToken(const QString& token)
{
    const std::optional<QJsonObject> claims = jwtClaims(token);
    if (!claims)
        return;
    idToken = token;
    if (const std::optional<QString> subject = nonEmptyString(*claims, QStringLiteral("sub")))
        userID = *subject;
    Profile claimed;
    claimed.name = nonEmptyString(*claims, QStringLiteral("name"));
    claimed.email = nonEmptyString(*claims, QStringLiteral("email"));
    if (claimed.name || claimed.email)
        profile = claimed;
}

QJsonObject GoogleUser::toStoredJson() const
{
    QJsonObject json { { QStringLiteral("userID"), userID }, { QStringLiteral("accessToken"), accessToken },
        { QStringLiteral("refreshToken"), refreshToken },
        { QStringLiteral("grantedScopes"), QJsonArray::fromStringList(grantedScopes) } };
    if (accessTokenExpiry)
        json.insert(QStringLiteral("accessTokenExpiry"), accessTokenExpiry->toUTC().toString(Qt::ISODateWithMs));
    if (idToken)
        json.insert(QStringLiteral("idToken"), *idToken);
    if (profile) {
        if (profile->name)
            json.insert(QStringLiteral("name"), *profile->name);
        if (profile->email)
            json.insert(QStringLiteral("email"), *profile->email);
    }
    return json;
}

std::optional<GoogleUser> GoogleUser::fromStoredJson(const QJsonObject& json)
{
    GoogleUser user;
    user.refreshToken = json.value(QStringLiteral("refreshToken")).toString();
    // Without a refresh token nothing can be restored.
    if (user.refreshToken.isEmpty())
        return std::nullopt;
    user.userID = json.value(QStringLiteral("userID")).toString();
    user.accessToken = json.value(QStringLiteral("accessToken")).toString();
    const QDateTime expiry
        = QDateTime::fromString(json.value(QStringLiteral("accessTokenExpiry")).toString(), Qt::ISODateWithMs);
    if (expiry.isValid())
        user.accessTokenExpiry = expiry;
    user.idToken = nonEmptyString(json, QStringLiteral("idToken"));
    for (const QJsonValue& scope : json.value(QStringLiteral("grantedScopes")).toArray())
        user.grantedScopes.append(scope.toString());
    Profile stored { nonEmptyString(json, QStringLiteral("name")), nonEmptyString(json, QStringLiteral("email")) };
    if (stored.name || stored.email)
        user.profile = stored;
    return user;
}

} // namespace tarnwick
