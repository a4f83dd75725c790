#include "app/providers/google_drive/drive_item_requests.h"

#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/drive_request_builder.h"
#include "app/providers/google_drive/google_drive_metadata_handler.h"
#include "app/providers/google_drive/http_exchange.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

QCoro::Task<QString> DriveItemRequests::createFolder(QString name, std::optional<QString> parentID, QString accessToken)
{
    const DriveRequest creation = DriveRequestBuilder::createFolderRequest(
        name, parentID, DriveEndpoint::appDataFolder, backupRootName, accessToken);
    auto sending = HttpExchange::send(creation);
    const HttpReply reply = co_await std::move(sending);
    if (!reply.isSuccess())
        throw DriveAPIError::forStatus(reply.status, reply.body);
    const QJsonValue id = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty())
        throw DriveAPIError::unexpectedResponse();
    co_return id.toString();
}

QCoro::Task<bool> DriveItemRequests::fileExists(QString fileID, QString accessToken)
{
    const QUrl url = DriveEndpoint::filesUrl({ fileID },
        { { QStringLiteral("fields"), QStringLiteral("id") },
            { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    auto sending = HttpExchange::send("GET", DriveEndpoint::request(url, accessToken));
    const HttpReply reply = co_await std::move(sending);
    if (reply.status == 200)
        co_return true;
    if (reply.status == 404)
        co_return false;
    throw DriveAPIError::httpError(reply.status, reply.body);
}

QCoro::Task<std::optional<bool>> DriveItemRequests::remoteEncryptionState(QString fileID, QString accessToken)
{
    QUrl url;
    try {
        url = DriveEndpoint::filesUrl({ fileID },
            { { QStringLiteral("fields"), QStringLiteral("mimeType,appProperties") },
                { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    } catch (const DriveAPIError&) {
        co_return std::nullopt;
    }
    HttpReply reply;
    try {
        auto sending = HttpExchange::send("GET", DriveEndpoint::request(url, accessToken));
        reply = co_await std::move(sending);
    } catch (const Error&) {
        co_return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (!reply.isSuccess() || !document.isObject())
        co_return std::nullopt;
    const QVariantMap resource = document.object().toVariantMap();
    const std::optional<bool> marked = GoogleDriveMetadataHandler::isEncryptedIn(resource);
    if (marked)
        co_return marked;
    co_return GoogleDriveMetadataHandler::isGenericMimeType(resource);
}

} // namespace tarnwick
