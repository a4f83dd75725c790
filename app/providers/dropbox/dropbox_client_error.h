#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick {

class NetworkRequestError;

// A failed call of the Dropbox API client: what Dropbox answered (or that no answer came), for which route.
//
// The kinds follow the numbering Dropbox's own SDKs give their call errors, so the provider's rules for "error 2"
// (rate limit) and "error 4" (authentication) are the rate-limit and authentication kinds here. The description
// is a readable sentence with Dropbox's error summary; detail() is the client's own rendering (route, status,
// summary or body), where a "not_found" can be looked up. An answered error carries its status under "httpStatus"
// in the user information. Neither ever holds a token.
class DropboxClientError : public Error {
public:
    static constexpr auto domainName = "DropboxClient";

    enum class Kind {
        internalServerError = 0, // 5xx
        badInput = 1, // 400: Dropbox could not read the request
        rateLimit = 2, // 429
        http = 3, // any other status outside 2xx
        auth = 4, // 401: the token is missing, invalid, expired or lacks a scope
        access = 5, // 403
        route = 6, // 409: the route's own error, with its summary
        client = 7, // no answer (transport), an unreadable answer, or no Dropbox address configured
    };

    // The error of an answer outside 2xx. `retryAfter` is the seconds asked by a 429's "Retry-After".
    static DropboxClientError fromAnswer(
        const QString& route, int status, const QByteArray& body, std::optional<double> retryAfter = std::nullopt);
    // A request that got no HTTP answer; `underlying` is the transport's error, kept as it is.
    static DropboxClientError transport(const QString& route, const NetworkRequestError& underlying);
    // An answer the client cannot use, or a missing Dropbox address.
    static DropboxClientError unusable(const QString& route, const QString& what);

    Kind kind() const { return m_kind; }
    const QString& route() const { return m_route; }
    std::optional<int> status() const { return m_status; }
    // Dropbox's tag chain as it wrote it ("path/not_found/..", "expired_access_token/"); empty when the answer had
    // none.
    const QString& errorSummary() const { return m_summary; }
    std::optional<double> retryAfter() const { return m_retryAfter; }
    // The client's own rendering, as logs show it: "files/get_metadata: HTTP 409 path/not_found/..".
    const QString& detail() const { return m_detail; }

    bool isAuthError() const { return m_kind == Kind::auth; }
    bool isRateLimited() const { return m_kind == Kind::rateLimit; }
    // An upload session Dropbox will never take further: unknown or expired ("not_found", "lookup_failed/…"),
    // closed, or one whose concurrent rules can no longer be met ("concurrent_session_…"). Starting over is the
    // only way on.
    bool isUnusableSession() const;

private:
    DropboxClientError(Kind kind, QString route, std::optional<int> status, QString summary, QString description,
        QString detail, std::optional<double> retryAfter, std::exception_ptr underlying);

    Kind m_kind;
    QString m_route;
    std::optional<int> m_status;
    QString m_summary;
    QString m_detail;
    std::optional<double> m_retryAfter;
};

} // namespace tarnwick
