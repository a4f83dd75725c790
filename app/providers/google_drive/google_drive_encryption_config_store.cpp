#include "app/providers/google_drive/google_drive_encryption_config_store.h"

#include "app/encryption/encryption_config_service.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/http_exchange.h"
#include "app/services/app_logger.h"

#include "core/decoding_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace tarnwick {

namespace {

const QString searchText = QStringLiteral("name = 'encryption_config.json' and trashed = false");

// A failing status of one step: 401 and 404 keep their code, anything else is a failed request (400).
Error statusFailure(const QString& step, int status)
{
    const TarnwickErrorCode code = status == 401 ? TarnwickErrorCode::unauthorized
        : status == 404                          ? TarnwickErrorCode::notFound
                                                 : TarnwickErrorCode::badRequest;
    return makeTarnwickError(code, step + QStringLiteral(" (HTTP ") + QString::number(status) + u')');
}

// `build` gives the URL; a table without a Drive host becomes the step's own failure text.
template <typename Build> QUrl urlOrFailure(Build build, const QString& failure)
{
    try {
        return build();
    } catch (const DriveAPIError& error) {
        if (error.errorCase() != DriveAPIError::Case::invalidURL)
            throw;
        throw makeTarnwickError(TarnwickErrorCode::badRequest, failure);
    }
}

ProviderRequest configRequest(const QUrl& url, const QString& accessToken, int timeoutMilliseconds)
{
    ProviderRequest request = DriveEndpoint::request(url, accessToken);
    request.setTransferTimeout(timeoutMilliseconds);
    return request;
}

// The metadata part (compact JSON), then the document.
QByteArray uploadBody(const EncryptionConfig& config, const QByteArray& boundary)
{
    const QJsonObject metadata {
        { QStringLiteral("name"), QString::fromLatin1(EncryptionConfig::fileName) },
        { QStringLiteral("parents"), QJsonArray { DriveEndpoint::appDataFolder } },
        { QStringLiteral("mimeType"), QStringLiteral("application/json") },
    };
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "Content-Type: application/json; charset=UTF-8\r\n\r\n";
    body += QJsonDocument(metadata).toJson(QJsonDocument::Compact);
    body += "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Type: application/json\r\n\r\n";
    body += config.encoded();
    body += "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

} // namespace

GoogleDriveEncryptionConfigStore::GoogleDriveEncryptionConfigStore(Timeouts timeouts)
    : m_timeouts(timeouts)
{
}

QCoro::Task<void> GoogleDriveEncryptionConfigStore::upload(EncryptionConfig config, Access access)
{
    const QByteArray boundary = "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    QUrl url = urlOrFailure([] { return DriveEndpoint::apiUrl(QStringLiteral("/upload/drive/v3/files")); },
        QStringLiteral("Invalid upload URL"));
    url.setQuery(QStringLiteral("uploadType=multipart"));
    ProviderRequest request = configRequest(url, access.accessToken, m_timeouts.uploadMilliseconds);
    request.setRawHeader("Content-Type", "multipart/related; boundary=" + boundary);

    auto sending = HttpExchange::send("POST", request, uploadBody(config, boundary));
    const HttpReply reply = co_await std::move(sending);
    if (!reply.isSuccess())
        throw statusFailure(QStringLiteral("Failed to upload config"), reply.status);
    AppLogger::log(
        QStringLiteral("[EncryptionConfigService] Config uploaded successfully to appDataFolder"), LogLevel::Info);
}

QCoro::Task<EncryptionConfig> GoogleDriveEncryptionConfigStore::fetch(Access access)
{
    QUrl searchUrl = urlOrFailure([] { return DriveEndpoint::filesUrl(); }, QStringLiteral("Invalid search URL"));
    // The quotes stay as they are; an "=" inside the value is encoded, as not every server's query parser takes it
    // raw.
    searchUrl.setQuery(QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(searchText, "'"))
            + QStringLiteral("&spaces=appDataFolder&fields=files(id,name)&orderBy=createdTime%20desc"),
        QUrl::StrictMode);
    auto searching
        = HttpExchange::send("GET", configRequest(searchUrl, access.accessToken, m_timeouts.fetchMilliseconds));
    const HttpReply search = co_await std::move(searching);
    if (search.status != 200)
        throw statusFailure(QStringLiteral("Failed to search Drive for config"), search.status);
    const EncryptionConfigService::DriveList list = EncryptionConfigService::DriveList::decode(search.body);
    if (list.files.isEmpty())
        throw makeTarnwickError(TarnwickErrorCode::notFound, QStringLiteral("Configuration file not found in Drive"));

    // The search lists the newest copy first.
    const QString fileID = list.files.first().id;
    const QUrl downloadUrl = urlOrFailure(
        [&fileID] {
            return DriveEndpoint::filesUrl({ fileID }, { { QStringLiteral("alt"), QStringLiteral("media") } });
        },
        QStringLiteral("Invalid download URL"));
    auto downloading
        = HttpExchange::send("GET", configRequest(downloadUrl, access.accessToken, m_timeouts.fetchMilliseconds));
    const HttpReply download = co_await std::move(downloading);
    if (download.status != 200)
        throw statusFailure(QStringLiteral("Failed to download config"), download.status);
    EncryptionConfig config;
    try {
        config = EncryptionConfig::decode(download.body);
    } catch (const DecodingError& error) {
        AppLogger::log(
            QStringLiteral("[EncryptionConfigService] JSON Decoding failed: ") + error.description(), LogLevel::Error);
        throw makeTarnwickError(TarnwickErrorCode::badRequest,
            QStringLiteral("Config file corrupted or invalid format"), std::current_exception());
    }
    co_return config;
}

} // namespace tarnwick
