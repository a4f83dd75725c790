#include "app/providers/dropbox/dropbox_token_request.h"

#include "app/engine/errors/tarnwick_error_code.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/services/errors/network_request_error.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_network.h"

#include <QJsonDocument>

#include <memory>

namespace tarnwick {

namespace {

const QString refusedKey = QStringLiteral("dropboxRefreshRefused");

Error unauthorized(const QString& message, QVariantMap userInfo)
{
    return Error(QString::fromLatin1(tarnwickErrorDomain), static_cast<int>(TarnwickErrorCode::unauthorized), message,
        nullptr, std::move(userInfo));
}

} // namespace

QString DropboxTokenRequest::Reply::failureMessage(const QString& fallback) const
{
    const QJsonValue description = json.value(QStringLiteral("error_description"));
    if (description.isString())
        return description.toString();
    const QString text = QString::fromUtf8(body);
    return text.isEmpty() ? fallback : text;
}

QCoro::Task<DropboxTokenRequest::Reply> DropboxTokenRequest::send(QList<QPair<QString, QString>> form)
{
    const QString route = QStringLiteral("oauth2/token");
    QUrl endpoint;
    ProviderRequest request;
    try {
        endpoint = Endpoints::shared().dropboxOAuthToken();
        if (endpoint.isEmpty() || !endpoint.isValid())
            throw DropboxClientError::unusable(route, QStringLiteral("no Dropbox address is configured"));
        request = ProviderNetwork::request(endpoint, "POST");
    } catch (const EndpointsError& error) {
        throw DropboxClientError::unusable(route, error.description());
    }
    request.setTransferTimeout(timeoutMilliseconds);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    request.setBody(DropboxAuthProvider::formURLEncoded(form));
    auto sending = ProviderNetwork::send(std::move(request));
    const HttpReply reply = co_await std::move(sending);
    Reply answer;
    answer.status = reply.status;
    answer.body = reply.body;
    answer.json = QJsonDocument::fromJson(answer.body).object();
    co_return answer;
}

Error DropboxTokenRequest::failure(const QString& message, const Reply& reply)
{
    QVariantMap userInfo { { QStringLiteral("httpStatus"), reply.status } };
    if (reply.json.value(QStringLiteral("error")).toString() == u"invalid_grant")
        userInfo.insert(refusedKey, true);
    return unauthorized(message, std::move(userInfo));
}

Error DropboxTokenRequest::refusal(const QString& message)
{
    return unauthorized(message, { { refusedKey, true } });
}

bool DropboxTokenRequest::isRefusal(const std::exception& error)
{
    const auto* known = dynamic_cast<const Error*>(&error);
    return known && known->domain() == QLatin1String(tarnwickErrorDomain)
        && known->code() == static_cast<int>(TarnwickErrorCode::unauthorized)
        && known->userInfo().value(refusedKey).toBool();
}

} // namespace tarnwick
