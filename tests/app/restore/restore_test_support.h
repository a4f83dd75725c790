#pragma once

#include "app/engine/interfaces/storage_driver.h"
#include "app/restore/restore_services.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "core/sleeper.h"
#include "core/storage/mock_storage_provider.h"

#include "core/reports/reports_store.h"

#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tarnwick::test {

// A storage driver over the in-memory mock provider; signed out when `signedIn` is false. Downloads write the
// content given in `contents` for the id (the mock itself writes empty files).
class MockStorageDriver final : public StorageDriver {
public:
    StorageProviderIdentifier providerID() const override { return provider; }
    QString displayName() const override { return QStringLiteral("Mock"); }
    StorageProviderCapabilities capabilities() const override { return {}; }
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    QCoro::Task<bool> isSignedIn() override { co_return signedIn; }
    QCoro::Task<std::optional<QString>> userDisplayName() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> userEmail() override { co_return std::nullopt; }

    QCoro::Task<QString> uploadFile(QString filePath, QString parentID, std::shared_ptr<TokenProvider> tokenProvider,
        ProgressHandler progress, std::optional<QString> existingFileID, std::optional<QString> etag,
        std::optional<QString> name) override;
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
};

// Waits never take time.
class InstantSleeper final : public Sleeper {
public:
    QCoro::Task<void> sleep(std::chrono::milliseconds) override { co_return; }
};

// The restore view model's services for tests: everything local, every call recorded.
struct TestRestoreServices {
    TestRestoreServices();
    RestoreServices services();

    StorageProviderIdentifier provider = StorageProviderIdentifier::googleDrive;
    std::shared_ptr<StorageDriver> driver;
    bool encryption = false;
    bool godMode = false;
    std::shared_ptr<TokenProvider> googleTokens;
    std::function<QCoro::Task<QString>(QString)> exportFolder;
    std::function<QCoro::Task<void>()> requestScopes;
    QList<QUrl> openedURLs;
    int exportAttempts = 0;
    int scopeRequests = 0;
    GlobalMessageManager messages;
    WindowOverlay overlay;
    InstantSleeper sleeper;
    QTemporaryDir reportFolder;
    std::unique_ptr<ReportsStore> reports;
    // What the report file holds once the store's writes have ended.
    QByteArray reportFile();
};

// A file's bytes, or empty when it cannot be read.
QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
// Every entry below the folder, hidden ones included, as paths relative to it, sorted.
QStringList treeBelow(const QString& folder);

} // namespace tarnwick::test
