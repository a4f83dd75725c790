#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tarnwick {

// The proxy a request goes through, chosen from the environment the way curl chooses it, so that a desktop (or a
// shell) that sets the usual variables gets the same answer from Tarnwick as from curl:
// - "<scheme>_proxy" for the request's scheme, lowercase first, then uppercase, except that "HTTP_PROXY" is never
//   read (the lowercase "http_proxy" only); then "all_proxy", then "ALL_PROXY";
// - no proxy at all when "no_proxy" (else "NO_PROXY") is "*" or names the host: a list of names, addresses and CIDR
//   ranges separated by commas or blanks, where a name matches itself and every name below it (".example.com" and
//   "example.com" alike), letters compared without regard to case and trailing dots ignored;
// - an empty variable counts as unset. A proxy without a scheme is "http://", one without a port gets curl's 1080.
// The proxy's own address may carry a user and password ("http://user:secret@proxy:3128"); they are never shown.
class ProxySettings {
public:
    struct Proxy {
        // As the environment gave it, credentials included: what the transfer is configured with.
        QByteArray url;
        // "http://proxy.example:3128": what messages name, never with the credentials.
        QString displayName;
    };

    using Environment = std::function<QByteArray(const char* name)>;

    // The proxy for `url` under the process environment; nothing to go direct.
    static std::optional<Proxy> forUrl(const QUrl& url);
    // The same under `environment`.
    static std::optional<Proxy> forUrl(const QUrl& url, const Environment& environment);

    // Whether `noProxy` (a "no_proxy" value) sends `host` direct.
    static bool bypasses(const QByteArray& noProxy, const QString& host);
    // scheme://host:port of a proxy address, without user and password.
    static QString displayName(const QByteArray& proxyUrl);
    // `message` (libcurl's text about a request through `proxyUrl`, empty when it went direct) without a credential
    // left in it: the proxy's address as configured, which libcurl quotes when it cannot read it, becomes its display
    // name, and every other address loses its "user:password@".
    static QString withoutCredentials(const QString& message, const QByteArray& proxyUrl);
};

} // namespace tarnwick
