#include "app/providers/google_drive/drive_endpoint.h"

#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/http_exchange.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_network.h"

namespace tarnwick {

QUrl DriveEndpoint::apiUrl(const QString& path)
{
    QUrl url = Endpoints::shared().googleDriveApi();
    if (url.isEmpty() || !url.isValid())
        throw DriveAPIError::invalidURL();
    QString base = url.path(QUrl::FullyEncoded);
    while (base.endsWith(u'/'))
        base.chop(1);
    url.setPath(base + path, QUrl::StrictMode);
    if (!url.isValid())
        throw DriveAPIError::invalidURL();
    return url;
}

QUrl DriveEndpoint::filesUrl(const QStringList& segments, const QList<QPair<QString, QString>>& query)
{
    QString path = QStringLiteral("/drive/v3/files");
    for (const QString& segment : segments)
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    const QUrl url = apiUrl(path);
    return query.isEmpty() ? url : HttpExchange::withQuery(url, query);
}

QNetworkRequest DriveEndpoint::request(const QUrl& url, const QString& accessToken, bool jsonBody)
{
    QNetworkRequest request = ProviderNetwork::request(url);
    request.setTransferTimeout(HttpExchange::timeoutMilliseconds);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    if (jsonBody)
        request.setRawHeader("Content-Type", "application/json; charset=UTF-8");
    return request;
}

} // namespace tarnwick
