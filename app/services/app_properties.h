#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace tarnwick {

// The application's properties: identifiers, version, client ids and configured addresses.
//
// Values are compiled in; the environment variable "TARNWICK_PROPERTY_<key>" replaces a value (an empty variable
// gives the empty text). Secrets (the Box client secret) have no compiled-in value and come only from the
// environment or the settings.
class AppProperties {
public:
    AppProperties() = delete;

    static constexpr auto bundleIdentifierKey = "CFBundleIdentifier";
    static constexpr auto bundleNameKey = "CFBundleName";
    static constexpr auto shortVersionKey = "CFBundleShortVersionString";
    static constexpr auto buildVersionKey = "CFBundleVersion";
    static constexpr auto appGroupIdentifierKey = "AppGroupIdentifier";
    static constexpr auto helperAppBundleIdentifierKey = "HelperAppBundleIdentifier";
    static constexpr auto mainAppBundleIdentifierKey = "MainAppBundleIdentifier";
    static constexpr auto websiteURLKey = "WebsiteURL";
    static constexpr auto updateFeedURLKey = "UpdateFeedURL";
    static constexpr auto dropboxAppKeyKey = "DropboxAppKey";
    static constexpr auto boxClientIDKey = "BoxClientID";
    static constexpr auto boxClientSecretKey = "BoxClientSecret";
    // The OAuth client id of the Google sign-in; its secret, which some client types need, is never built in.
    static constexpr auto googleClientIDKey = "GIDClientID";
    static constexpr auto googleClientSecretKey = "GIDClientSecret";
    // Seconds an upload may go without progress before it fails; no compiled-in value (the engine's own applies).
    // Tests of the real program shorten it.
    static constexpr auto uploadTimeoutSecondsKey = "TarnwickUploadTimeoutSeconds";

    // The value of `key`; an invalid QVariant when there is none.
    static QVariant value(const QString& key);

    // The value when it is a text (an empty text included); nullopt when absent or not a text.
    static std::optional<QString> string(const QString& key);

    // Replaces a value for the rest of the process (tests only); nullopt undoes the replacement, an invalid
    // QVariant makes the key absent.
    static void setOverrideForTesting(const QString& key, std::optional<QVariant> value);
};

} // namespace tarnwick
