#include "app/services/network/transfer_failure.h"

#include <curl/curl.h>

#include <cerrno>

namespace tarnwick {

namespace {

QString withDetail(const QString& text, const QString& detail)
{
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + u')';
}

std::optional<NetworkRequestError> proxyFailure(const TransferFailureFacts& facts)
{
    if (!facts.proxy)
        return std::nullopt;
    const QString& proxy = *facts.proxy;
    const auto error = [&facts](const QString& text) {
        return NetworkRequestError(NetworkRequestError::proxyConnectionFailed, withDetail(text, facts.curlMessage));
    };
    if (facts.proxyConnectStatus == 407)
        return error(QStringLiteral("The proxy %1 did not accept the user name and password (HTTP 407)").arg(proxy));
    if (facts.proxyConnectStatus >= 300)
        return error(
            QStringLiteral("The proxy %1 refused the connection (HTTP %2)").arg(proxy).arg(facts.proxyConnectStatus));
    switch (facts.curlCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return error(QStringLiteral("The proxy %1 could not be found").arg(proxy));
    case CURLE_COULDNT_CONNECT:
        return error(QStringLiteral("Could not connect to the proxy %1").arg(proxy));
    case CURLE_PROXY:
        return error(QStringLiteral("The proxy %1 failed").arg(proxy));
    default:
        break;
    }
    const bool tunnelNeverOpened = facts.openedTunnel && facts.proxyConnectStatus == 0;
    if (tunnelNeverOpened && facts.curlCode != CURLE_OPERATION_TIMEDOUT)
        return error(QStringLiteral("The proxy %1 closed the connection").arg(proxy));
    return std::nullopt;
}

} // namespace

NetworkRequestError TransferFailure::fromCurl(const TransferFailureFacts& facts)
{
    if (std::optional<NetworkRequestError> proxy = proxyFailure(facts))
        return *proxy;
    const QString& detail = facts.curlMessage;
    switch (facts.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return { NetworkRequestError::cannotFindHost,
            withDetail(QStringLiteral("A server with the specified hostname could not be found."), detail) };
    case CURLE_COULDNT_CONNECT:
        if (facts.systemError == ENETUNREACH)
            return { NetworkRequestError::notConnectedToInternet,
                withDetail(QStringLiteral("The Internet connection appears to be offline."), detail) };
        return { NetworkRequestError::cannotConnectToHost,
            withDetail(QStringLiteral("Could not connect to the server."), detail) };
    case CURLE_OPERATION_TIMEDOUT:
        return { NetworkRequestError::timedOut, withDetail(QStringLiteral("The request timed out."), detail) };
    case CURLE_SSL_CONNECT_ERROR:
        return { NetworkRequestError::secureConnectionFailed,
            withDetail(QStringLiteral("A TLS error caused the secure connection to fail."), detail) };
    case CURLE_PEER_FAILED_VERIFICATION:
        return { NetworkRequestError::serverCertificateUntrusted,
            withDetail(QStringLiteral("The certificate for this server is invalid."), detail) };
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return { NetworkRequestError::networkConnectionLost,
            withDetail(QStringLiteral("The network connection was lost."), detail) };
    default:
        return { NetworkRequestError::unknown, detail.isEmpty() ? QStringLiteral("The request failed.") : detail };
    }
}

NetworkRequestError TransferFailure::stalled()
{
    return { NetworkRequestError::timedOut, QStringLiteral("The request timed out.") };
}

NetworkRequestError TransferFailure::cancelled()
{
    return { NetworkRequestError::cancelled, QStringLiteral("Operation canceled") };
}

} // namespace tarnwick
