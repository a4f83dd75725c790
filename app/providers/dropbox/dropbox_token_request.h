#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <exception>

namespace tarnwick {

// One POST to Dropbox's OAuth token endpoint (the Endpoints table's "dropboxOAuthToken"), for a code exchange or a
// token renewal. The form and the answer carry secrets: neither is ever logged.
class DropboxTokenRequest {
public:
    DropboxTokenRequest() = delete;

    static constexpr int timeoutMilliseconds = 60000;

    struct Reply {
        int status = 0;
        QByteArray body;
        QJsonObject json; // the body when it is a JSON object, else empty

        bool isSuccess() const { return status >= 200 && status <= 299; }
        // The answer's "error_description", else its whole body as text, else `fallback`.
        QString failureMessage(const QString& fallback) const;
    };

    // Any HTTP answer is returned; a request that got no answer throws NetworkRequestError, and a table without a
    // token endpoint DropboxClientError.
    static QCoro::Task<Reply> send(QList<QPair<QString, QString>> form);

    // Code 401 with `message`, for an answer outside 2xx. When Dropbox refused the grant ("invalid_grant") the error
    // says so (isRefusal()).
    static Error failure(const QString& message, const Reply& reply);
    // Code 401 with `message`, for a session that can no longer be renewed.
    static Error refusal(const QString& message);
    // Whether `error` is one of the refusals above: the refresh token is gone or Dropbox refused it.
    static bool isRefusal(const std::exception& error);
};

} // namespace tarnwick
