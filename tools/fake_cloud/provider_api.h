#pragma once

#include <QJsonObject>

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::fakecloud {

class Router;

// One provider's web API (Drive, Google OAuth; later Dropbox and Box) on top of the shared core of accounts, tokens,
// trees, uploads and faults. Each serves one or more virtual hosts, which the fake gives listeners of their own so
// that a client calling the wrong host is caught.
class ProviderApi {
public:
    // scheme://127.0.0.1:port of a virtual host, in the scheme the endpoints file uses.
    using HostUrl = std::function<std::string(const std::string& host)>;

    virtual ~ProviderApi() = default;
    virtual std::vector<std::string> hosts() const = 0;
    virtual void registerRoutes(Router& router) = 0;
    // Adds this API's entries ("googleDriveApi", …) to the endpoints document.
    virtual void describeEndpoints(const HostUrl& hostUrl, QJsonObject& document) const = 0;
    // Forgets provider-specific settings (control reset).
    virtual void reset() { }
};

} // namespace tarnwick::fakecloud
