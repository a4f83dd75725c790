#include "tests/app/engine/restore/mock_restore_storage_driver.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "core/file_system_error.h"
#include "core/storage/mock_token_provider.h"
#include "core/storage/storage_error.h"
#include "tests/support/run_task.h"

#include <QCoroTimer>
#include <QFile>

namespace tarnwick::test {

QCoro::Task<std::shared_ptr<TokenProvider>> MockRestoreStorageDriver::tokenProvider()
{
    std::shared_ptr<TokenProvider> tokens;
    if (signedIn)
        tokens = std::make_shared<MockTokenProvider>();
    co_return tokens;
}

QCoro::Task<QString> MockRestoreStorageDriver::uploadFile(QString filePath, QString parentID,
    std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress, std::optional<QString> existingFileID,
    std::optional<QString> etag, std::optional<QString> name, CancellationToken cancellation)
{
    auto uploading
        = mock.uploadFile(filePath, parentID, tokenProvider, progress, existingFileID, etag, name, cancellation);
    QString id = co_await std::move(uploading);
    co_return id;
}

QCoro::Task<QString> MockRestoreStorageDriver::createFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto creating = mock.createFolder(name, parentID, tokenProvider);
    QString id = co_await std::move(creating);
    co_return id;
}

QCoro::Task<bool> MockRestoreStorageDriver::validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto validating = mock.validate(remoteID, tokenProvider);
    const bool valid = co_await std::move(validating);
    co_return valid;
}

QCoro::Task<QList<ProviderItem>> MockRestoreStorageDriver::listChildren(
    std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    ++listings;
    // Answers on a later turn of the event loop, as a remote provider would.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (parentID && failingListings.contains(*parentID))
        throw StorageError::network(std::make_exception_ptr(
            Error(QStringLiteral("NetworkRequest"), -1005, QStringLiteral("The network connection was lost."))));
    if (parentID && goneListings.contains(*parentID))
        throw makeTarnwickError(TarnwickErrorCode::notFound, QStringLiteral("Not found"));
    auto listing = mock.listChildren(parentID, tokenProvider);
    QList<ProviderItem> items = co_await std::move(listing);
    for (ProviderItem& item : items) {
        if (contents.contains(item.id))
            item.size = contents.value(item.id).size();
    }
    co_return items;
}

QCoro::Task<void> MockRestoreStorageDriver::deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto deleting = mock.deleteItem(remoteID, tokenProvider);
    co_await std::move(deleting);
}

QCoro::Task<void> MockRestoreStorageDriver::downloadFile(QString fileID, QString destinationPath,
    std::optional<QString> revisionID, std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress)
{
    startedDownloads.append(fileID);
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    while (heldDownloads.contains(fileID))
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (failingDownloads.contains(fileID))
        throw StorageError::notFound();
    auto downloading = mock.downloadFile(fileID, destinationPath, revisionID, tokenProvider, {});
    co_await std::move(downloading);
    const QByteArray content = contents.value(fileID);
    QFile file(destinationPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), destinationPath);
    if (progress)
        progress(double(content.size()));
}

QCoro::Task<std::optional<QString>> MockRestoreStorageDriver::findFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    ++searches;
    auto finding = mock.findFolder(name, parentID, tokenProvider);
    std::optional<QString> found = co_await std::move(finding);
    co_return found;
}

QCoro::Task<std::optional<QString>> MockRestoreStorageDriver::findChild(
    QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto finding = mock.findChild(name, parentID, tokenProvider);
    std::optional<QString> found = co_await std::move(finding);
    co_return found;
}

QCoro::Task<FileMetadata> MockRestoreStorageDriver::metadata(
    QString fileID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto reading = mock.metadata(fileID, tokenProvider);
    FileMetadata data = co_await std::move(reading);
    co_return data;
}

QCoro::Task<QString> MockRestoreStorageDriver::copyFolder(
    QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto copying = mock.copyFolder(sourceFolderID, targetParentID, tokenProvider);
    QString id = co_await std::move(copying);
    co_return id;
}

QCoro::Task<bool> MockRestoreStorageDriver::isInAppDataFolder(
    QString fileID, std::shared_ptr<TokenProvider> tokenProvider)
{
    auto probing = mock.isInAppDataFolder(fileID, tokenProvider);
    const bool inside = co_await std::move(probing);
    co_return inside;
}

QCoro::Task<QList<FileRevision>> MockRestoreStorageDriver::listRevisions(QString, std::shared_ptr<TokenProvider>)
{
    co_return revisions;
}

QString MockRestoreStorageDriver::addFile(
    const QString& name, const std::optional<QString>& parent, const QByteArray& content)
{
    const QString id = runTask(mock.uploadFile(QStringLiteral("/nonexistent/") + name, parent.value_or(QString()),
        nullptr, {}, std::nullopt, std::nullopt, name));
    contents.insert(id, content);
    return id;
}

QString MockRestoreStorageDriver::addFolder(const QString& name, const std::optional<QString>& parent)
{
    return runTask(mock.createFolder(name, parent, nullptr));
}

} // namespace tarnwick::test
