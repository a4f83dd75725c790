// The remote operations of the backup driver: the backup root folder, validation and deletion.

#include "app/engine/backup/default_backup_driver.h"

#include "app/engine/backup/drive_backup_root.h"
#include "app/engine/concurrency/folder_request_retry.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_network.h"
#include "core/storage/storage_error.h"

#include <QRegularExpression>

namespace tarnwick {

namespace {

constexpr int driveRequestTimeoutMs = 60'000;

// Only a "Tarnwick" 404 from the listing means the stored root folder is gone.
bool isTarnwickNotFound(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& platformError) {
        return platformError.domain() == QLatin1String(tarnwickErrorDomain)
            && platformError.code() == int(TarnwickErrorCode::notFound);
    } catch (...) {
        return false;
    }
}

} // namespace

QString DefaultBackupDriver::rootFolderName(StorageProviderIdentifier provider)
{
    return provider == StorageProviderIdentifier::googleDrive ? QStringLiteral("TarnwickBackup")
                                                              : QStringLiteral(".tarnwick");
}

DefaultBackupDriver::DefaultBackupDriver(std::shared_ptr<StorageDriver> storageDriver)
    : m_storageDriver(std::move(storageDriver))
{
}

QCoro::Task<std::shared_ptr<TokenProvider>> DefaultBackupDriver::requireTokenProvider()
{
    auto asking = m_storageDriver->tokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(asking);
    if (!tokenProvider)
        throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Not authenticated"));
    co_return tokenProvider;
}

QCoro::Task<std::optional<QString>> DefaultBackupDriver::checkedDriverRoot(std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = m_storageDriver->rootFolderID();
    const std::optional<QString> stored = co_await std::move(asking);
    if (!stored)
        co_return std::nullopt;
    std::exception_ptr failure;
    try {
        auto listing = m_storageDriver->storageProvider().listChildren(*stored, tokenProvider);
        co_await std::move(listing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return stored;
    if (isTarnwickNotFound(failure))
        co_return std::nullopt;
    std::rethrow_exception(failure);
}

QCoro::Task<QString> DefaultBackupDriver::ensureRootFolder()
{
    auto requiring = requireTokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(requiring);
    const StorageProviderIdentifier provider = m_storageDriver->providerID();
    if (provider == StorageProviderIdentifier::googleDrive) {
        auto ensuring = DriveBackupRoot::ensure(tokenProvider);
        co_return co_await std::move(ensuring);
    }
    auto checking = checkedDriverRoot(tokenProvider);
    if (const std::optional<QString> stored = co_await std::move(checking))
        co_return *stored;
    auto ensuring = ensureFolder(rootFolderName(provider), std::nullopt, tokenProvider);
    co_return co_await std::move(ensuring);
}

namespace {

QCoro::Task<QString> findOrCreateFolder(std::shared_ptr<StorageDriver> driver, QString name,
    std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto finding = driver->storageProvider().findFolder(name, parentID, tokenProvider);
    const std::optional<QString> found = co_await std::move(finding);
    if (found)
        co_return *found;
    auto creating = driver->storageProvider().createFolder(name, parentID, tokenProvider);
    co_return co_await std::move(creating);
}

} // namespace

QCoro::Task<QString> DefaultBackupDriver::ensureFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    const std::shared_ptr<StorageDriver> driver = m_storageDriver;
    // A lookup that follows a creation whose answer was lost finds the folder it made.
    std::function<QCoro::Task<QString>()> request
        = [driver, name, parentID, tokenProvider] { return findOrCreateFolder(driver, name, parentID, tokenProvider); };
    auto ensuring = FolderRequestRetry::run<QString>(driver->errorClassifier(), driver->retryPolicy(),
        QStringLiteral("the remote folder ") + name, std::move(request));
    co_return co_await std::move(ensuring);
}

QCoro::Task<std::optional<QString>> DefaultBackupDriver::findBackupRootFolderID()
{
    auto asking = m_storageDriver->tokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(asking);
    if (!tokenProvider)
        co_return std::nullopt;
    const StorageProviderIdentifier provider = m_storageDriver->providerID();
    auto checking = checkedDriverRoot(tokenProvider);
    if (const std::optional<QString> stored = co_await std::move(checking))
        co_return stored;
    auto finding = m_storageDriver->storageProvider().findFolder(rootFolderName(provider), std::nullopt, tokenProvider);
    co_return co_await std::move(finding);
}

QCoro::Task<bool> DefaultBackupDriver::validate(QString remoteID)
{
    auto requiring = requireTokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(requiring);
    auto validating = m_storageDriver->storageProvider().validate(remoteID, tokenProvider);
    co_return co_await std::move(validating);
}

QCoro::Task<void> DefaultBackupDriver::deleteItem(QString remoteID)
{
    auto requiring = requireTokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(requiring);
    if (m_storageDriver->providerID() == StorageProviderIdentifier::googleDrive) {
        auto deleting = deleteDriveItem(remoteID, tokenProvider);
        co_await std::move(deleting);
        co_return;
    }
    auto deleting = m_storageDriver->storageProvider().deleteItem(remoteID, tokenProvider);
    co_await std::move(deleting);
}

QCoro::Task<void> DefaultBackupDriver::deleteDriveItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto asking = tokenProvider->accessToken();
    const QString accessToken = co_await std::move(asking);
    // Drive ids are letters, digits, "-" and "_"; anything else could steer the request to another path.
    static const QRegularExpression driveID(QStringLiteral("^[A-Za-z0-9_-]+$"));
    const QUrl base = Endpoints::shared().url(Endpoints::Service::GoogleDriveApi);
    const QUrl url(base.toString(QUrl::StripTrailingSlash) + QStringLiteral("/drive/v3/files/") + remoteID
            + QStringLiteral("?supportsAllDrives=true"),
        QUrl::StrictMode);
    if (!driveID.match(remoteID).hasMatch() || !url.isValid())
        throw makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("Invalid folder ID"));
    ProviderRequest request = ProviderNetwork::request(url, "DELETE");
    request.setTransferTimeout(driveRequestTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    std::optional<HttpReply> reply;
    QString transportFailure;
    try {
        auto sending = ProviderNetwork::send(std::move(request));
        reply = co_await std::move(sending);
    } catch (const Error& error) {
        transportFailure = error.description();
    }
    if (!reply)
        throw StorageError::network(
            std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::badRequest, transportFailure)));
    const int code = reply->status;
    if (code >= 200 && code < 300)
        co_return;
    if (code == 404)
        throw StorageError::notFound();
    throw StorageError::network(std::make_exception_ptr(
        makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("HTTP ") + QString::number(code))));
}

} // namespace tarnwick
