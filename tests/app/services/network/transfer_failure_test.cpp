// How a transfer that got no answer is reported: the URL-loading codes the rest of the application reads, and a
// failing proxy by its name.

#include "app/services/network/transfer_failure.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace tarnwick::test {
namespace {

TEST(TransferFailure, MapsEveryFailureToTheCodeTheApplicationReads)
{
    const QString proxy = QStringLiteral("http://proxy.example:3128");
    struct Case {
        const char* name;
        TransferFailureFacts facts;
        int code;
        QString says;
    };
    const std::vector<Case> cases {
        { "no such host", { CURLE_COULDNT_RESOLVE_HOST, {}, 0, {}, 0, false }, NetworkRequestError::cannotFindHost,
            QStringLiteral("could not be found") },
        { "refused", { CURLE_COULDNT_CONNECT, {}, ECONNREFUSED, {}, 0, false },
            NetworkRequestError::cannotConnectToHost, QStringLiteral("Could not connect to the server") },
        { "no route to any network", { CURLE_COULDNT_CONNECT, {}, ENETUNREACH, {}, 0, false },
            NetworkRequestError::notConnectedToInternet, QStringLiteral("offline") },
        { "timed out", { CURLE_OPERATION_TIMEDOUT, {}, 0, {}, 0, false }, NetworkRequestError::timedOut,
            QStringLiteral("timed out") },
        { "reset", { CURLE_RECV_ERROR, QStringLiteral("Connection reset by peer"), 0, {}, 0, false },
            NetworkRequestError::networkConnectionLost, QStringLiteral("Connection reset by peer") },
        { "cut short", { CURLE_PARTIAL_FILE, {}, 0, {}, 0, false }, NetworkRequestError::networkConnectionLost,
            QStringLiteral("lost") },
        { "nothing came back", { CURLE_GOT_NOTHING, {}, 0, {}, 0, false }, NetworkRequestError::networkConnectionLost,
            QStringLiteral("lost") },
        { "certificate", { CURLE_PEER_FAILED_VERIFICATION, {}, 0, {}, 0, false },
            NetworkRequestError::serverCertificateUntrusted, QStringLiteral("certificate") },
        { "handshake", { CURLE_SSL_CONNECT_ERROR, {}, 0, {}, 0, false }, NetworkRequestError::secureConnectionFailed,
            QStringLiteral("TLS") },
        { "anything else", { CURLE_WEIRD_SERVER_REPLY, QStringLiteral("weird"), 0, {}, 0, false },
            NetworkRequestError::unknown, QStringLiteral("weird") },
        { "proxy not found", { CURLE_COULDNT_RESOLVE_PROXY, {}, 0, proxy, 0, true },
            NetworkRequestError::proxyConnectionFailed, QStringLiteral("could not be found") },
        { "proxy not reached", { CURLE_COULDNT_CONNECT, {}, ENETUNREACH, proxy, 0, true },
            NetworkRequestError::proxyConnectionFailed, QStringLiteral("Could not connect to the proxy") },
        { "proxy refused the tunnel", { CURLE_RECV_ERROR, {}, 0, proxy, 403, true },
            NetworkRequestError::proxyConnectionFailed, QStringLiteral("HTTP 403") },
        { "proxy wants credentials", { CURLE_RECV_ERROR, {}, 0, proxy, 407, true },
            NetworkRequestError::proxyConnectionFailed, QStringLiteral("user name and password") },
        { "proxy hung up before the tunnel", { CURLE_RECV_ERROR, {}, 0, proxy, 0, true },
            NetworkRequestError::proxyConnectionFailed, QStringLiteral("closed the connection") },
        { "lost inside a kept tunnel", { CURLE_RECV_ERROR, {}, 0, proxy, 0, false },
            NetworkRequestError::networkConnectionLost, QStringLiteral("lost") },
        { "the host behind an open tunnel", { CURLE_PEER_FAILED_VERIFICATION, {}, 0, proxy, 200, true },
            NetworkRequestError::serverCertificateUntrusted, QStringLiteral("certificate") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NetworkRequestError error = TransferFailure::fromCurl(c.facts);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_TRUE(error.description().contains(c.says)) << error.description().toStdString();
        if (c.code == NetworkRequestError::proxyConnectionFailed) {
            EXPECT_TRUE(error.description().contains(proxy)) << error.description().toStdString();
        }
    }
}

} // namespace
} // namespace tarnwick::test
