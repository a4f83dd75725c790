#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick {

// The OAuth "state" of a Box sign-in: standard Base64 (with padding) of the compact JSON object {"csrf": <a random
// UUID>, "redirect_uri": <the app redirect URI>}. The backend hands it back unchanged, so the redirect can be matched
// to the sign-in that asked for it.
class BoxOAuthState {
public:
    BoxOAuthState() = delete;

    // The state for a CSRF token and app redirect URI.
    static QString encode(const QString& csrf, const QString& appRedirectURI);
    // The "csrf" member of a state: Base64 strictly (no other character), a JSON object whose members are all texts,
    // a "csrf" among them; nothing when any of that fails.
    static std::optional<QString> csrf(const QString& state);

    // The value of the first query item named exactly `name`, percent-decoded ("+" stays "+"); nothing when there is
    // no such item or it has no "=".
    static std::optional<QString> queryValue(const QUrl& url, const QString& name);
};

} // namespace tarnwick
