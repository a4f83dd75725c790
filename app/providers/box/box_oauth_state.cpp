/*
 * Builds and reads the OAuth state of a Box sign-in and reads query items of a redirect. encode
 * turns the CSRF token and redirect URI into compact JSON, then Base64. csrf reverses that
 * strictly, refusing anything that is not canonical Base64 of a JSON object whose members are all
 * strings. queryValue parses the still-encoded query by hand and percent-decodes only the name and
 * value it matches.
 */
#include "app/providers/box/box_oauth_state.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

QString BoxOAuthState::encode(const QString& csrf, const QString& appRedirectURI)
{
    const QJsonObject state { { QStringLiteral("csrf"), csrf }, { QStringLiteral("redirect_uri"), appRedirectURI } };
    return QString::fromLatin1(QJsonDocument(state).toJson(QJsonDocument::Compact).toBase64());
}

std::optional<QString> BoxOAuthState::csrf(const QString& state)
{
    if (state.isEmpty())
        return std::nullopt;
    // Decoding and re-encoding must give back the same text: "YQ" decodes to "a" but re-encodes as
    // "YQ==", so it is refused.
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(state.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Only the canonical form counts: padding where it belongs and no character outside the alphabet (one outside
    // Latin-1 would have been mangled by toLatin1()).
    if (!decoded || QString::fromLatin1(decoded.decoded.toBase64()) != state)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(decoded.decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A member of any other type, such as {"csrf": 5}, refuses the whole state.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
    }
    if (!object.contains(QStringLiteral("csrf")))
        return std::nullopt;
    return object.value(QStringLiteral("csrf")).toString();
}

std::optional<QString> BoxOAuthState::queryValue(const QUrl& url, const QString& name)
{
    if (!url.hasQuery())
        return std::nullopt;
    // Split while still encoded, so an "%26" inside a value does not end the item.
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        if (QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8()) != name)
            continue;
        // "a=1&b" asked for "b" gives nothing, whereas "b=" gives an empty string; only the first
        // item named "b" is looked at.
        if (equals < 0)
            return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

} // namespace tarnwick
