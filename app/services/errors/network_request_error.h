#pragma once

#include "core/error.h"

namespace tarnwick {

// A request that failed below HTTP: no network, no host, a dropped or timed-out connection, a refused certificate,
// a proxy that cannot be used, a cancelled request. Codes follow the URL-loading codes the friendly texts are keyed
// on; a proxy failure has the code the system's HTTP layer gives it, and a description that names the proxy.
class NetworkRequestError : public Error {
public:
    static constexpr auto domainName = "NetworkRequest";

    enum Code {
        unknown = -1,
        cancelled = -999,
        timedOut = -1001,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        notConnectedToInternet = -1009,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
        proxyConnectionFailed = 310,
    };

    NetworkRequestError(int code, QString description, std::exception_ptr underlying = nullptr)
        : Error(QString::fromLatin1(domainName), code, std::move(description), std::move(underlying))
    {
    }
};

} // namespace tarnwick
