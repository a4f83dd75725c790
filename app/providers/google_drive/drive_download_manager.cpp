#include "app/providers/google_drive/drive_download_manager.h"

#include "app/encryption/download_delivery.h"
#include "app/engine/concurrency/async_semaphore.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/google_drive/connection_permit.h"
#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_endpoint.h"
#include "app/providers/google_drive/drive_query.h"
#include "app/providers/google_drive/drive_values.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/errors/network_request_error.h"
#include "core/file_system_error.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/token_refresh_helper.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

namespace tarnwick {

namespace {

constexpr qint64 progressIntervalMs = 100;

std::optional<QString> textMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

DriveItem driveItem(const QJsonObject& entry)
{
    DriveItem item;
    item.id = textMember(entry, QStringLiteral("id")).value_or(QString());
    item.name = textMember(entry, QStringLiteral("name")).value_or(QStringLiteral("(no name)"));
    item.mimeType = textMember(entry, QStringLiteral("mimeType")).value_or(QString());
    item.modifiedTime = DriveValues::normalizedTimestamp(textMember(entry, QStringLiteral("modifiedTime")));
    item.size = DriveValues::int64(entry.value(QStringLiteral("size")));
    return item;
}

DriveRevision driveRevision(const QJsonObject& entry)
{
    DriveRevision revision;
    revision.id = textMember(entry, QStringLiteral("id")).value_or(QString());
    revision.modifiedTime = DriveValues::normalizedTimestamp(textMember(entry, QStringLiteral("modifiedTime")));
    revision.size = DriveValues::int64(entry.value(QStringLiteral("size")));
    revision.originalFilename = textMember(entry, QStringLiteral("originalFilename"));
    return revision;
}

} // namespace

DriveDownloadManager::DriveDownloadManager(std::shared_ptr<TokenProvider> tokenProvider)
    : m_tokenProvider(std::move(tokenProvider))
    , m_connections(std::make_shared<AsyncSemaphore>(connectionLimit()))
{
}

DriveDownloadManager::~DriveDownloadManager() = default;

int DriveDownloadManager::connectionLimit()
{
    const qint64 stored = BackupConstants::sharedDefaults().integerValue(QStringLiteral("app.maxConcurrentUploads"));
    return stored < 1 ? 3 : static_cast<int>(std::min<qint64>(stored, 1000));
}

std::optional<QString> DriveDownloadManager::normalizedDriveTimestamp(const std::optional<QString>& text)
{
    return DriveValues::normalizedTimestamp(text);
}

Error DriveDownloadManager::unauthorizedError()
{
    return makeTarnwickError(
        TarnwickErrorCode::unauthorized, QStringLiteral("Unauthorized"), std::make_exception_ptr(HTTPStatusError(401)));
}

QCoro::Task<QString> DriveDownloadManager::tokenAndConnection()
{
    auto asking = m_tokenProvider->accessToken();
    const QString token = co_await std::move(asking);
    auto waiting = m_connections->wait();
    co_await std::move(waiting);
    co_return token;
}

QCoro::Task<HttpReply> DriveDownloadManager::authorizedData(QUrl url, QByteArray method)
{
    auto preparing = tokenAndConnection();
    const QString token = co_await std::move(preparing);
    const ConnectionPermit permit(m_connections);
    auto sending = HttpExchange::send(method, DriveEndpoint::request(url, token));
    HttpReply reply = co_await std::move(sending);
    if (reply.status == 401)
        throw unauthorizedError();
    co_return reply;
}

QCoro::Task<HttpReply> DriveDownloadManager::requestWithRefresh(QUrl url, QByteArray method)
{
    std::exception_ptr firstFailure;
    try {
        auto first = authorizedData(url, method);
        HttpReply reply = co_await std::move(first);
        co_return reply;
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (!TokenRefreshHelper::isUnauthorized(firstFailure))
        std::rethrow_exception(firstFailure);
    auto refreshing = m_tokenProvider->refresh();
    co_await std::move(refreshing);
    auto second = authorizedData(url, method);
    HttpReply reply = co_await std::move(second);
    co_return reply;
}

QCoro::Task<QJsonObject> DriveDownloadManager::jsonObject(QUrl url)
{
    auto requesting = requestWithRefresh(url, "GET");
    const HttpReply reply = co_await std::move(requesting);
    if (!reply.isSuccess())
        throw DriveAPIError::forStatus(reply.status, reply.body);
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (!document.isObject())
        throw DriveAPIError::unexpectedResponse();
    co_return document.object();
}

QCoro::Task<bool> DriveDownloadManager::isInAppDataFolder(QString fileID)
{
    const QUrl url = DriveEndpoint::filesUrl({ fileID },
        { { QStringLiteral("fields"), QStringLiteral("spaces") },
            { QStringLiteral("supportsAllDrives"), QStringLiteral("true") } });
    auto reading = jsonObject(url);
    const QJsonObject object = co_await std::move(reading);
    co_return object.value(QStringLiteral("spaces")).toArray().contains(QJsonValue(DriveEndpoint::appDataFolder));
}

QCoro::Task<QList<DriveItem>> DriveDownloadManager::listChildren(QString folderID)
{
    auto probing = isInAppDataFolder(folderID);
    const bool inAppData = co_await std::move(probing);
    QList<DriveItem> items;
    std::optional<QString> pageToken;
    for (;;) {
        QList<QPair<QString, QString>> query {
            { QStringLiteral("q"), DriveQuery::inParents(folderID) + QStringLiteral(" and trashed = false") },
            { QStringLiteral("fields"), QStringLiteral("nextPageToken,files(id,name,mimeType,modifiedTime,size)") },
            { QStringLiteral("spaces"), inAppData ? DriveEndpoint::appDataFolder : QStringLiteral("drive") },
            { QStringLiteral("includeItemsFromAllDrives"), QStringLiteral("true") },
            { QStringLiteral("supportsAllDrives"), QStringLiteral("true") },
            { QStringLiteral("pageSize"), QStringLiteral("200") },
        };
        if (pageToken)
            query.append({ QStringLiteral("pageToken"), *pageToken });
        auto reading = jsonObject(DriveEndpoint::filesUrl({}, query));
        const QJsonObject page = co_await std::move(reading);
        const QJsonValue files = page.value(QStringLiteral("files"));
        if (!files.isUndefined() && !files.isArray())
            throw DriveAPIError::unexpectedResponse();
        for (const QJsonValue& entry : files.toArray())
            items.append(driveItem(entry.toObject()));
        pageToken = textMember(page, QStringLiteral("nextPageToken"));
        // An empty token would only start the listing over.
        if (!pageToken || pageToken->isEmpty())
            co_return items;
    }
}

QCoro::Task<QList<DriveRevision>> DriveDownloadManager::listRevisions(QString fileID)
{
    const QUrl url = DriveEndpoint::filesUrl({ fileID, QStringLiteral("revisions") },
        { { QStringLiteral("fields"), QStringLiteral("revisions(id,modifiedTime,size,originalFilename)") },
            { QStringLiteral("pageSize"), QStringLiteral("100") } });
    auto reading = jsonObject(url);
    const QJsonObject object = co_await std::move(reading);
    QList<DriveRevision> revisions;
    for (const QJsonValue& entry : object.value(QStringLiteral("revisions")).toArray()) {
        if (!entry.isObject())
            co_return QList<DriveRevision>();
        revisions.append(driveRevision(entry.toObject()));
    }
    co_return revisions;
}

QCoro::Task<void> DriveDownloadManager::downloadFile(
    QString fileID, std::optional<QString> revisionID, QString destinationPath, Progress progress)
{
    const QString label
        = QStringLiteral("fileId=") + fileID + (revisionID ? QStringLiteral(", rev=") + *revisionID : QString());
    AppLogger::log(QStringLiteral("DriveDownloadManager: Starting download ") + label, LogLevel::Info);
    std::exception_ptr failure;
    try {
        // A revision's bytes come from the revision itself: files.get has no revision parameter and would answer
        // the current content.
        const QUrl url = revisionID
            ? DriveEndpoint::filesUrl({ fileID, QStringLiteral("revisions"), *revisionID },
                { { QStringLiteral("alt"), QStringLiteral("media") } })
            : DriveEndpoint::filesUrl({ fileID }, { { QStringLiteral("alt"), QStringLiteral("media") } });
        std::shared_ptr<DownloadDelivery> delivery;
        try {
            delivery = std::make_shared<DownloadDelivery>(destinationPath);
        } catch (const FileSystemError&) {
            throw makeTarnwickError(TarnwickErrorCode::localFile, QStringLiteral("Could not create temp file"));
        }
        auto transfer = transferInto(url, delivery, progress);
        co_await std::move(transfer);
        auto finishing = runOnWorker([delivery] { delivery->finish(); });
        co_await std::move(finishing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLogger::log(QStringLiteral("DriveDownloadManager: Failed ") + label + QStringLiteral(". Error: ")
                + TokenRefreshHelper::fullDescription(failure),
            LogLevel::Error);
        std::rethrow_exception(failure);
    }
    AppLogger::log(
        QStringLiteral("DriveDownloadManager: Successfully downloaded & decrypted ") + label, LogLevel::Info);
}

QCoro::Task<void> DriveDownloadManager::transferInto(
    QUrl url, std::shared_ptr<DownloadDelivery> delivery, Progress progress)
{
    auto preparing = tokenAndConnection();
    const QString token = co_await std::move(preparing);
    const ConnectionPermit permit(m_connections);

    ProviderRequest request = DriveEndpoint::request(url, token);
    request.setResponseSink(delivery);
    if (progress) {
        auto sinceReport = std::make_shared<QElapsedTimer>();
        sinceReport->start();
        request.setProgressHandler([progress, sinceReport](const ProviderTransferProgress& transfer) {
            if (sinceReport->elapsed() > progressIntervalMs) {
                progress(transfer.received);
                sinceReport->restart();
            }
        });
    }
    auto sending = HttpExchange::send(std::move(request));
    const HttpReply reply = co_await std::move(sending);
    if (reply.status == 401)
        throw unauthorizedError();
    if (!reply.isSuccess())
        throw DriveAPIError::forStatus(reply.status, reply.body);
    if (progress)
        progress(delivery->received());
}

} // namespace tarnwick
