#pragma once

#include "app/backup/backup_services.h"
#include "app/engine/lock/backup_lock.h"
#include "app/engine/roots/backup_root_registry.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "core/reports/reports_store.h"
#include "tests/support/fake_clock.h"

#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tarnwick::test {

// An account held in memory: folders and files by id, each with a parent; counts the calls that matter to tests.
class FakeStorageDriver final : public StorageDriver {
public:
    struct Node {
        QString name;
        std::optional<QString> parent;
        bool isFolder = true;
    };

    StorageProviderIdentifier provider = StorageProviderIdentifier::googleDrive;
    bool signedIn = true;
    // Thrown by the next deleteItem() instead of deleting.
    std::exception_ptr deleteFailure;
    QStringList deleted;
    int findFolderCalls = 0;

    QString add(const QString& name, std::optional<QString> parent, bool isFolder = true);
    bool contains(const QString& id) const { return m_nodes.contains(id); }
    std::optional<QString> parentOf(const QString& id) const;

    StorageProviderIdentifier providerID() const override { return provider; }
    QString displayName() const override { return provider.displayName(); }
    StorageProviderCapabilities capabilities() const override { return {}; }
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    QCoro::Task<bool> isSignedIn() override;
    QCoro::Task<std::optional<QString>> userDisplayName() override;
    QCoro::Task<std::optional<QString>> userEmail() override;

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

private:
    QMap<QString, Node> m_nodes;
    int m_next = 0;
};

// The backup side over a fake account: the root is the folder named rootName at the top.
class FakeBackupDriver final : public BackupDriver {
public:
    explicit FakeBackupDriver(std::shared_ptr<FakeStorageDriver> storage);
    QString rootName = QStringLiteral("TarnwickBackup");
    // When set, the root is kept in a mapping row of this store once found or made, and taken from there without
    // asking the account, as Google Drive's upload manager does.
    FileMappingStore* rootRecord = nullptr;

    std::shared_ptr<StorageDriver> storageDriver() const override { return m_storage; }
    QCoro::Task<QString> ensureRootFolder() override;
    QCoro::Task<bool> validate(QString remoteID) override;
    QCoro::Task<void> deleteItem(QString remoteID) override;
    QCoro::Task<std::optional<QString>> findBackupRootFolderID() override;

private:
    std::shared_ptr<FakeStorageDriver> m_storage;
};

class FakeRestoreDriver final : public RestoreDriver {
public:
    explicit FakeRestoreDriver(std::shared_ptr<FakeStorageDriver> storage);

    std::shared_ptr<StorageDriver> storageDriver() const override { return m_storage; }
    QCoro::Task<QList<CloudItem>> listChildren(std::optional<QString> parentID) override;
    QCoro::Task<std::optional<QString>> findBackupRootFolderID() override;
    QCoro::Task<std::optional<QString>> findFolder(QString name) override;
    QCoro::Task<bool> isInAppDataFolder(QString remoteID) override;
    QCoro::Task<QList<FileRevision>> listRevisions(QString fileID) override;
    QCoro::Task<void> downloadFile(
        QString fileID, QString destinationPath, std::optional<QString> revisionID, DownloadProgress progress) override;

private:
    std::shared_ptr<FakeStorageDriver> m_storage;
};

// Stands for the Google sign-in service's account-change signal.
class GoogleAccountSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// Everything a view model needs, in memory or in temporary folders, with the fakes above as the account.
class TestBackupEnvironment {
public:
    TestBackupEnvironment();
    ~TestBackupEnvironment();

    BackupServices services();
    // The Drive pipeline as a run sees it: every file of the folder starts, moves and ends as `succeeds` says.
    void pipelineUploads(bool succeeds);
    // A new local folder (with files named `files`, each of `size` bytes) below the temporary folder.
    QString makeFolder(const QString& name, const QStringList& files = {}, qint64 size = 10);

    QTemporaryDir dir;
    FakeClock clock;
    FakeSleeper sleeper { &clock };
    std::shared_ptr<FakeStorageDriver> storage = std::make_shared<FakeStorageDriver>();
    std::shared_ptr<FakeBackupDriver> backupDriver = std::make_shared<FakeBackupDriver>(storage);
    std::unique_ptr<FileMappingDatabase> database = std::make_unique<FileMappingDatabase>(true);
    std::unique_ptr<FileMappingStore> store = std::make_unique<FileMappingStore>(database.get());
    std::unique_ptr<BackupRootRegistry> roots;
    std::unique_ptr<ReportsStore> reports;
    GlobalMessageManager messages;
    WindowOverlay overlay;
    BackupLock lock { [](std::chrono::milliseconds) {} };
    bool driverAvailable = true;
    bool googleSignedIn = true;
    QString googleAccountEmail = QStringLiteral("ada@example.com");
    GoogleAccountSignal googleAccount;
    // How often the screen asked for the kept Google sign-in to be restored.
    int signInRestores = 0;
    QStringList chosenFolders;
    std::optional<QString> restoreAccessChoice;
    QStringList notifications;
    QStringList banners;
    // Every pause the view model asked for; each really waits a few milliseconds so loops yield to the event loop,
    // and moves the clock by the full amount.
    std::vector<std::chrono::milliseconds> pauses;
    // What the folder uploads received, and what they do.
    QStringList uploadedFolders;
    std::function<void(const BackupServices::DriveFolderUpload&)> onDriveUpload;
};

} // namespace tarnwick::test
