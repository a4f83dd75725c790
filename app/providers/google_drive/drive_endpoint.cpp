/*
 * Builds Drive API addresses on the host the Endpoints table names, and the authorised request
 * every Drive call sends. apiUrl joins the table's base path with a path that is already encoded.
 * filesUrl and uploadUrl go through endpointUrl, which encodes each segment and appends the query
 * items. request adds the time-out and the bearer header. isUploadSessionURL checks a session
 * address against the same table.
 */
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
    // Trailing slashes are chopped, so a base of "/api/" followed by "/drive/v3/files" gives
    // "/api/drive/v3/files" and not a double slash.
    QString base = url.path(QUrl::FullyEncoded);
    while (base.endsWith(u'/'))
        base.chop(1);
    // StrictMode takes the joined path as already percent-encoded; a result Qt cannot accept fails
    // the validity check below.
    url.setPath(base + path, QUrl::StrictMode);
    if (!url.isValid())
        throw DriveAPIError::invalidURL();
    return url;
}

QUrl DriveEndpoint::filesUrl(const QStringList& segments, const QList<QPair<QString, QString>>& query)
{
    return endpointUrl(QStringLiteral("/drive/v3/files"), segments, query);
}

QUrl DriveEndpoint::uploadUrl(const QStringList& segments, const QList<QPair<QString, QString>>& query)
{
    return endpointUrl(QStringLiteral("/upload/drive/v3/files"), segments, query);
}

bool DriveEndpoint::isUploadSessionURL(const QUrl& url)
{
    if (!url.isValid() || url.scheme().compare(u"https", Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return false;
    QUrl api;
    // A table that cannot name the Drive host makes this check refuse the address, instead of
    // letting the error escape a bool query.
    try {
        api = Endpoints::shared().googleDriveApi();
    } catch (const EndpointsError&) {
        return false;
    }
    return api.scheme().compare(u"https", Qt::CaseInsensitive) == 0
        && api.host().compare(url.host(), Qt::CaseInsensitive) == 0 && api.port(443) == url.port(443);
}

QUrl DriveEndpoint::endpointUrl(
    const QString& base, const QStringList& segments, const QList<QPair<QString, QString>>& query)
{
    QString path = base;
    for (const QString& segment : segments)
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    const QUrl url = apiUrl(path);
    return query.isEmpty() ? url : HttpExchange::withQuery(url, query);
}

ProviderRequest DriveEndpoint::request(const QUrl& url, const QString& accessToken, bool jsonBody, QByteArray method)
{
    ProviderRequest request = ProviderNetwork::request(url, std::move(method));
    request.setTransferTimeout(HttpExchange::timeoutMilliseconds);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    if (jsonBody)
        request.setRawHeader("Content-Type", "application/json; charset=UTF-8");
    return request;
}

} // namespace tarnwick
