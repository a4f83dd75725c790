#pragma once

#include "app/engine/interfaces/storage_driver.h"
#include "core/storage/mock_storage_provider.h"

#include <QMap>
#include <QSet>

namespace tarnwick::test {

// A storage driver over the in-memory mock provider; signed out when `signedIn` is false. Downloads write the
// content given in `contents` for the id (the mock itself writes empty files). Listings answer on a later turn of
// the event loop, as a remote provider would.
class MockRestoreStorageDriver final : public StorageDriver {
public:
    StorageProviderIdentifier providerID() const override { return provider; }
    QString displayName() const override { return QStringLiteral("Mock"); }
    StorageProviderCapabilities capabilities() const override { return { false, false, supportsRevisions, {} }; }
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    QCoro::Task<bool> isSignedIn() override { co_return signedIn; }
    QCoro::Task<std::optional<QString>> userDisplayName() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> userEmail() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> rootFolderID() override { co_return rootOverride; }
    QCoro::Task<QList<FileRevision>> listRevisions(QString fileID, std::shared_ptr<TokenProvider> tokens) override;

    QCoro::Task<QString> uploadFile(QString filePath, QString parentID, std::shared_ptr<TokenProvider> tokenProvider,
        ProgressHandler progress, std::optional<QString> existingFileID, std::optional<QString> etag,
        std::optional<QString> name, CancellationToken cancellation = {}) override;
    QCoro::Task<QString> createFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<bool> validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<QList<ProviderItem>> listChildren(
        std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<void> deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<void> downloadFile(QString fileID, QString destinationPath, std::optional<QString> revisionID,
        std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress) override;
    QCoro::Task<std::optional<QString>> findFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<std::optional<QString>> findChild(
        QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<FileMetadata> metadata(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<QString> copyFolder(
        QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<bool> isInAppDataFolder(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;

    // Adds a file with content under the parent (none: the top level); its id.
    QString addFile(const QString& name, const std::optional<QString>& parent, const QByteArray& content);
    QString addFolder(const QString& name, const std::optional<QString>& parent);

    MockStorageProvider mock;
    StorageProviderIdentifier provider = StorageProviderIdentifier::dropbox;
    bool signedIn = true;
    QMap<QString, QByteArray> contents;
    int listings = 0;
    // Listings of these folders fail with a network error.
    QSet<QString> failingListings;
    // Listings of these folders fail as for a folder that no longer exists ("Tarnwick", 404).
    QSet<QString> goneListings;
    std::optional<QString> rootOverride;
    bool supportsRevisions = false;
    // The driver's own revision listing, for every file.
    QList<FileRevision> revisions;
    int searches = 0;
    // Downloads of these files wait until their id is taken out again.
    QSet<QString> heldDownloads;
    // Downloads of these files fail, as for a file that is gone.
    QSet<QString> failingDownloads;
    // Every file whose download started, in order.
    QStringList startedDownloads;
};

} // namespace tarnwick::test
