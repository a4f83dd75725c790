#include "app/engine/restore/default_restore_driver.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/engine/restore/restore_mapping_reader.h"
#include "app/services/errors/friendly_error_wrapper.h"
#include "core/storage/storage_error.h"

namespace tarnwick {

DefaultRestoreDriver::DefaultRestoreDriver(std::shared_ptr<StorageDriver> storageDriver)
    : m_storageDriver(std::move(storageDriver))
{
}

std::exception_ptr DefaultRestoreDriver::notAuthenticated()
{
    return std::make_exception_ptr(
        makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Not authenticated")));
}

bool DefaultRestoreDriver::isGone(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const StorageError& storageError) {
        return storageError.errorCase() == StorageError::Case::notFound;
    } catch (const Error& failure) {
        // Google Drive answers a listing of a deleted folder with its API's own HTTP 404 error.
        return failure.code() == 404
            && (failure.domain() == QLatin1String(tarnwickErrorDomain)
                || failure.domain() == QLatin1String(FriendlyErrorWrapper::driveAPIErrorDomain));
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::shared_ptr<TokenProvider>> DefaultRestoreDriver::requireTokenProvider()
{
    auto asking = m_storageDriver->tokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(asking);
    if (!tokenProvider)
        std::rethrow_exception(notAuthenticated());
    co_return tokenProvider;
}

QCoro::Task<QList<CloudItem>> DefaultRestoreDriver::listChildren(std::optional<QString> parentID)
{
    auto preparing = requireTokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(preparing);
    auto listing = m_storageDriver->storageProvider().listChildren(parentID, tokenProvider);
    const QList<ProviderItem> entries = co_await std::move(listing);
    QList<CloudItem> items;
    items.reserve(entries.size());
    for (const ProviderItem& entry : entries)
        items.append({ entry.id, entry.name, entry.isFolder ? folderMimeType : fileMimeType, std::nullopt, entry.size,
            entry.isFolder });
    co_return items;
}

QCoro::Task<bool> DefaultRestoreDriver::folderStillLists(QString folderID, std::shared_ptr<TokenProvider> tokenProvider)
{
    std::exception_ptr failure;
    try {
        auto listing = m_storageDriver->storageProvider().listChildren(folderID, tokenProvider);
        co_await std::move(listing);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isGone(failure))
        co_return false;
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QString>> DefaultRestoreDriver::findBackupRootFolderID()
{
    auto asking = m_storageDriver->tokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(asking);
    if (!tokenProvider)
        co_return std::nullopt;

    auto reading = RestoreMappingReader::rootMapping();
    const std::optional<FileMapping> row = co_await std::move(reading);
    if (row && !row->driveFileID.isEmpty()) {
        auto validating = folderStillLists(row->driveFileID, tokenProvider);
        if (co_await std::move(validating))
            co_return row->driveFileID;
    }

    const StorageProviderIdentifier provider = m_storageDriver->providerID();
    auto askingOverride = m_storageDriver->rootFolderID();
    const std::optional<QString> override = co_await std::move(askingOverride);
    if (override) {
        auto validating = folderStillLists(*override, tokenProvider);
        if (co_await std::move(validating))
            co_return override;
    }

    const QString name = provider == StorageProviderIdentifier::googleDrive ? QStringLiteral("TarnwickBackup")
                                                                            : QStringLiteral(".tarnwick");
    auto searching = m_storageDriver->storageProvider().findFolder(name, std::nullopt, tokenProvider);
    std::optional<QString> found = co_await std::move(searching);
    co_return found;
}

QCoro::Task<std::optional<QString>> DefaultRestoreDriver::findFolder(QString name)
{
    auto preparing = requireTokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(preparing);
    auto searching = m_storageDriver->storageProvider().findFolder(name, std::nullopt, tokenProvider);
    std::optional<QString> found = co_await std::move(searching);
    co_return found;
}

QCoro::Task<bool> DefaultRestoreDriver::isInAppDataFolder(QString remoteID)
{
    auto preparing = requireTokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(preparing);
    auto probing = m_storageDriver->storageProvider().isInAppDataFolder(remoteID, tokenProvider);
    const bool inAppData = co_await std::move(probing);
    co_return inAppData;
}

QCoro::Task<QList<FileRevision>> DefaultRestoreDriver::listRevisions(QString fileID)
{
    auto preparing = requireTokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(preparing);
    if (!m_storageDriver->capabilities().supportsRevisions)
        co_return QList<FileRevision> { FileRevision { fileID, std::nullopt, std::nullopt, std::nullopt } };
    auto listing = m_storageDriver->listRevisions(fileID, tokenProvider);
    QList<FileRevision> revisions = co_await std::move(listing);
    co_return revisions;
}

QCoro::Task<void> DefaultRestoreDriver::downloadFile(
    QString fileID, QString destinationPath, std::optional<QString> revisionID, DownloadProgress progress)
{
    auto preparing = requireTokenProvider();
    std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(preparing);
    ProgressHandler bytes;
    if (progress)
        bytes = [progress](double received) { progress(qint64(received)); };
    auto downloading
        = m_storageDriver->storageProvider().downloadFile(fileID, destinationPath, revisionID, tokenProvider, bytes);
    co_await std::move(downloading);
}

} // namespace tarnwick
