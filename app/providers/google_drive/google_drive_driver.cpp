#include "app/providers/google_drive/google_drive_driver.h"

#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/google_drive/drive_download_manager.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/drive_folder_resolver.h"
#include "app/providers/google_drive/drive_item_requests.h"
#include "app/providers/google_drive/drive_upload_engine.h"
#include "app/providers/google_drive/drive_values.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_error_classifier.h"
#include "app/providers/google_drive/google_drive_retry_policy.h"
#include "app/providers/google_drive/google_sign_in_token_provider.h"
#include "app/providers/google_drive/http_exchange.h"
#include "core/storage/provider_child_lookup.h"
#include "core/storage/storage_error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

namespace {

Error notAuthenticated()
{
    return makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Not authenticated"));
}

// One token from the caller's source; its failure is the operation's.
QCoro::Task<QString> tokenFrom(std::shared_ptr<TokenProvider> tokenProvider)
{
    if (!tokenProvider)
        throw notAuthenticated();
    auto asking = tokenProvider->accessToken();
    const QString token = co_await std::move(asking);
    co_return token;
}

StorageError invalidResponseFormat()
{
    return StorageError::network(std::make_exception_ptr(
        makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("Invalid response format"))));
}

FileMetadata fileMetadata(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    if (!document.isObject() || !id.isString() || !name.isString())
        throw invalidResponseFormat();
    FileMetadata metadata;
    metadata.id = id.toString();
    metadata.name = name.toString();
    const QJsonValue mimeType = object.value(QStringLiteral("mimeType"));
    if (mimeType.isString())
        metadata.mimeType = mimeType.toString();
    metadata.isFolder = metadata.mimeType == DriveEndpoint::folderMimeType;
    metadata.size = DriveValues::int64(object.value(QStringLiteral("size")));
    const QJsonValue modified = object.value(QStringLiteral("modifiedTime"));
    if (modified.isString())
        metadata.modifiedTime = DriveValues::parseDriveDate(modified.toString());
    return metadata;
}

} // namespace

GoogleDriveDriver::GoogleDriveDriver(std::weak_ptr<GoogleAuthService> authService)
    : m_authService(std::move(authService))
{
}

GoogleDriveDriver::~GoogleDriveDriver() = default;

QCoro::Task<std::shared_ptr<TokenProvider>> GoogleDriveDriver::tokenProvider()
{
    if (m_authService.expired())
        co_return std::shared_ptr<TokenProvider>();
    co_return std::make_shared<GoogleSignInTokenProvider>(m_authService);
}

QCoro::Task<bool> GoogleDriveDriver::isSignedIn()
{
    const std::shared_ptr<GoogleAuthService> service = m_authService.lock();
    co_return service && service->isSignedIn();
}

QCoro::Task<std::optional<QString>> GoogleDriveDriver::userDisplayName()
{
    const std::shared_ptr<GoogleAuthService> service = m_authService.lock();
    co_return service ? service->userName() : std::nullopt;
}

QCoro::Task<std::optional<QString>> GoogleDriveDriver::userEmail()
{
    const std::shared_ptr<GoogleAuthService> service = m_authService.lock();
    co_return service ? service->userEmail() : std::nullopt;
}

std::shared_ptr<DriveDownloadManager> GoogleDriveDriver::downloadManager()
{
    if (m_authService.expired())
        throw notAuthenticated();
    const std::lock_guard guard(m_downloadManagerLock);
    if (!m_downloadManager)
        m_downloadManager
            = std::make_shared<DriveDownloadManager>(std::make_shared<GoogleSignInTokenProvider>(m_authService));
    return m_downloadManager;
}

std::shared_ptr<ProviderErrorClassifier> GoogleDriveDriver::errorClassifier() const
{
    return std::make_shared<GoogleDriveErrorClassifier>();
}

std::shared_ptr<ProviderRetryPolicy> GoogleDriveDriver::retryPolicy() const
{
    return std::make_shared<GoogleDriveRetryPolicy>();
}

QCoro::Task<QString> GoogleDriveDriver::uploadFile(QString filePath, QString parentID,
    std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress, std::optional<QString> existingFileID,
    std::optional<QString> etag, std::optional<QString> name, CancellationToken)
{
    const std::shared_ptr<DriveUploadEngine> engine = DriveUploadEngine::shared();
    auto uploading = engine->uploadFile(std::move(filePath), std::move(parentID), std::move(tokenProvider),
        std::move(progress), std::move(existingFileID), std::move(etag), std::move(name));
    const QString id = co_await std::move(uploading);
    co_return id;
}

QCoro::Task<QString> GoogleDriveDriver::createFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    auto creating = DriveItemRequests::createFolder(name, parentID, token);
    const QString id = co_await std::move(creating);
    co_return id;
}

QCoro::Task<bool> GoogleDriveDriver::validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    auto checking = DriveItemRequests::fileExists(remoteID, token);
    const bool exists = co_await std::move(checking);
    co_return exists;
}

QCoro::Task<QList<ProviderItem>> GoogleDriveDriver::listWithDownloadManager(std::optional<QString> parentID)
{
    const std::shared_ptr<DriveDownloadManager> manager = downloadManager();
    auto listing = manager->listChildren(parentID.value_or(QString()));
    const QList<DriveItem> items = co_await std::move(listing);
    QList<ProviderItem> children;
    children.reserve(items.size());
    for (const DriveItem& item : items) {
        const bool isFolder = item.mimeType == DriveEndpoint::folderMimeType;
        children.append({ item.id, item.name, isFolder, isFolder ? std::nullopt : item.size });
    }
    co_return children;
}

QCoro::Task<QList<ProviderItem>> GoogleDriveDriver::listChildren(
    std::optional<QString> parentID, std::shared_ptr<TokenProvider>)
{
    auto listing = listWithDownloadManager(std::move(parentID));
    QList<ProviderItem> children = co_await std::move(listing);
    co_return children;
}

QCoro::Task<void> GoogleDriveDriver::deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    const QUrl url
        = DriveEndpoint::filesUrl({ remoteID }, { { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    auto sending = HttpExchange::send("DELETE", DriveEndpoint::request(url, token));
    const HttpReply reply = co_await std::move(sending);
    if (reply.isSuccess())
        co_return;
    if (reply.status == 404)
        throw StorageError::notFound();
    throw StorageError::network(std::make_exception_ptr(
        makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("HTTP ") + QString::number(reply.status))));
}

QCoro::Task<void> GoogleDriveDriver::downloadFile(QString fileID, QString destinationPath,
    std::optional<QString> revisionID, std::shared_ptr<TokenProvider>, ProgressHandler progress)
{
    const std::shared_ptr<DriveDownloadManager> manager = downloadManager();
    DriveDownloadManager::Progress bytes;
    if (progress)
        bytes = [progress](qint64 received) { progress(static_cast<double>(received)); };
    auto downloading = manager->downloadFile(fileID, revisionID, destinationPath, bytes);
    co_await std::move(downloading);
}

QCoro::Task<std::optional<QString>> GoogleDriveDriver::findFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    if (parentID || name != DriveItemRequests::backupRootName) {
        auto searching = DriveFolderResolver::findFolder(name, parentID, token);
        const std::optional<QString> found = co_await std::move(searching);
        co_return found;
    }
    // The backup root lives in the application data folder; roots made by older versions in the visible Drive are
    // still found.
    std::exception_ptr appDataFailure;
    try {
        auto inAppData = DriveFolderResolver::findFolder(name, DriveEndpoint::appDataFolder, token);
        const std::optional<QString> found = co_await std::move(inAppData);
        if (found)
            co_return found;
    } catch (...) {
        appDataFailure = std::current_exception();
    }
    auto visible = DriveFolderResolver::findFolder(name, std::nullopt, token);
    const std::optional<QString> found = co_await std::move(visible);
    // "Not there" is only an answer when both searches gave one: otherwise a second root would be created.
    if (!found && appDataFailure)
        std::rethrow_exception(appDataFailure);
    co_return found;
}

QCoro::Task<std::optional<QString>> GoogleDriveDriver::findChild(
    QString name, QString parentID, std::shared_ptr<TokenProvider>)
{
    auto listing = listWithDownloadManager(parentID);
    const QList<ProviderItem> children = co_await std::move(listing);
    co_return ProviderChildLookup::findFileID(name, children);
}

QCoro::Task<FileMetadata> GoogleDriveDriver::metadata(QString fileID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenFrom(std::move(tokenProvider));
    const QString token = co_await std::move(asking);
    const QUrl url = DriveEndpoint::filesUrl({ fileID },
        { { QStringLiteral("fields"), QStringLiteral("id,name,size,modifiedTime,mimeType") },
            { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    auto sending = HttpExchange::send("GET", DriveEndpoint::request(url, token));
    const HttpReply reply = co_await std::move(sending);
    if (reply.isSuccess())
        co_return fileMetadata(reply.body);
    // Only a missing item is "not found"; a refused token or a failing server must not read as a deleted file.
    switch (reply.status) {
    case 404:
        throw StorageError::notFound();
    case 401:
        throw DriveDownloadManager::unauthorizedError();
    case 403:
        throw StorageError::forbidden();
    default:
        throw StorageError::network(std::make_exception_ptr(HTTPStatusError(reply.status)));
    }
}

QCoro::Task<QString> GoogleDriveDriver::copyFolder(
    QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    const std::shared_ptr<DriveUploadEngine> engine = DriveUploadEngine::shared();
    std::optional<QString> target;
    if (!targetParentID.isEmpty())
        target = targetParentID;
    auto copying = engine->exportFolderServerSide(sourceFolderID, target, std::move(tokenProvider));
    const QString id = co_await std::move(copying);
    co_return id;
}

QCoro::Task<bool> GoogleDriveDriver::isInAppDataFolder(QString fileID, std::shared_ptr<TokenProvider>)
{
    const std::shared_ptr<DriveDownloadManager> manager = downloadManager();
    auto probing = manager->isInAppDataFolder(fileID);
    const bool inAppData = co_await std::move(probing);
    co_return inAppData;
}

QCoro::Task<QList<FileRevision>> GoogleDriveDriver::listRevisions(
    QString fileID, std::shared_ptr<TokenProvider> tokenProvider)
{
    const std::shared_ptr<DriveDownloadManager> client
        = tokenProvider ? std::make_shared<DriveDownloadManager>(std::move(tokenProvider)) : downloadManager();
    auto listing = client->listRevisions(fileID);
    const QList<DriveRevision> driveRevisions = co_await std::move(listing);
    QList<FileRevision> revisions;
    revisions.reserve(driveRevisions.size());
    for (const DriveRevision& revision : driveRevisions)
        revisions.append({ revision.id, revision.modifiedTime, revision.size, revision.originalFilename });
    co_return revisions;
}

} // namespace tarnwick
