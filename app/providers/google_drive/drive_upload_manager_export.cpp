// The server-side copy of a backup folder tree into a new folder, for the export to the visible Drive.

#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_download_manager.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/drive_folder_resolver.h"
#include "app/providers/google_drive/drive_item_requests.h"
#include "app/providers/google_drive/drive_log_text.h"
#include "app/providers/google_drive/http_exchange.h"
#include "app/services/app_logger.h"
#include "core/decoding_error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

namespace {

void logExport(const QString& message, LogLevel level)
{
    AppLogger::log(QStringLiteral("[DriveUploadManager] ") + message, level);
}

// The folder's name as Drive answers it; "ExportedBackup" when the answer names none.
QString folderName(const HttpReply& reply)
{
    if (!reply.isSuccess())
        throw DriveAPIError::httpError(reply.status, reply.body);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw DecodingError::dataCorrupted(parseError.errorString());
    const QJsonValue name = document.object().value(QStringLiteral("name"));
    return name.isString() ? name.toString() : QStringLiteral("ExportedBackup");
}

} // namespace

QCoro::Task<QString> DriveUploadManager::exportFolderServerSide(
    QString sourceFolderID, std::optional<QString> targetParentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    logExport(QStringLiteral("starting server-side copy source=") + DriveLogText::shortened(sourceFolderID)
            + QStringLiteral(" parent=") + DriveLogText::shortened(targetParentID.value_or(QString())),
        LogLevel::Info);
    auto asking = tokenProvider->accessToken();
    const QString token = co_await std::move(asking);

    const QUrl nameURL = DriveEndpoint::filesUrl({ sourceFolderID },
        { { QStringLiteral("fields"), QStringLiteral("name") },
            { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    auto naming = HttpExchange::send("GET", DriveEndpoint::request(nameURL, token));
    const HttpReply nameReply = co_await std::move(naming);
    const QString name = folderName(nameReply);

    auto creating = DriveItemRequests::createFolder(name, targetParentID, token);
    const QString targetID = co_await std::move(creating);
    logExport(QStringLiteral("created target folder id=") + DriveLogText::shortened(targetID) + QStringLiteral(" name=")
            + DriveLogText::shortened(name),
        LogLevel::Info);

    DriveDownloadManager reader(tokenProvider);
    auto listing = reader.listChildren(sourceFolderID);
    const QList<DriveItem> children = co_await std::move(listing);
    for (const DriveItem& child : children) {
        if (child.mimeType == DriveEndpoint::folderMimeType) {
            auto descending = exportFolderServerSide(child.id, targetID, tokenProvider);
            co_await std::move(descending);
            continue;
        }
        std::exception_ptr failure;
        try {
            auto copying = DriveFolderResolver::copyFile(child.id, child.name, QStringList { targetID }, token);
            co_await std::move(copying);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            logExport(QStringLiteral("server-side copy failed for file ") + DriveLogText::shortened(child.name)
                    + QStringLiteral(": ") + describeException(failure),
                LogLevel::Warn);
            std::rethrow_exception(failure);
        }
        logExport(QStringLiteral("copied file ") + DriveLogText::shortened(child.name) + QStringLiteral(" -> parent=")
                + DriveLogText::shortened(targetID),
            LogLevel::Debug);
    }
    logExport(
        QStringLiteral("server-side copy completed targetId=") + DriveLogText::shortened(targetID), LogLevel::Info);
    co_return targetID;
}

} // namespace tarnwick
