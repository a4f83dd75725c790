/*
 * Builds an in-memory cloud and the services a backup view model needs, for tests that drive whole
 * runs. FakeStorageDriver keeps one map from id to node (name, parent, folder flag); uploads,
 * folder creation, lookups, listings and deletes all read or change that map, and the backup and
 * restore fakes forward to the same storage object. TestBackupEnvironment clears the shared
 * preferences, places the root registry and reports store in its directory, and services() returns
 * lambdas that capture this. A test can therefore still change or read fields such as
 * driverAvailable, onDriveUpload, pauses or notifications after the services were handed over.
 * pipelineUploads installs a handler that feeds each file's progress, session state and result
 * back through the upload's callbacks.
 */
#include "backup_test_support.h"

#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/mock_token_provider.h"
#include "core/storage/storage_error.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace tarnwick::test {

// Ids come from a counter, zero-padded to four digits: the first node is item-0001 and the next
// item-0002. A missing parent marks a top-level node.
QString FakeStorageDriver::add(const QString& name, std::optional<QString> parent, bool isFolder)
{
    const QString id = QStringLiteral("item-%1").arg(++m_next, 4, 10, QLatin1Char('0'));
    m_nodes.insert(id, { name, std::move(parent), isFolder });
    return id;
}

// An unknown id yields a default node, whose parent is empty just like a top-level node's.
std::optional<QString> FakeStorageDriver::parentOf(const QString& id) const
{
    return m_nodes.value(id).parent;
}

// When not signed in the provider is null, and ensureRootFolder turns that into an unauthorized
// error.
QCoro::Task<std::shared_ptr<TokenProvider>> FakeStorageDriver::tokenProvider()
{
    std::shared_ptr<TokenProvider> tokens;
    if (signedIn)
        tokens = std::make_shared<MockTokenProvider>();
    co_return tokens;
}

QCoro::Task<bool> FakeStorageDriver::isSignedIn()
{
    co_return signedIn;
}

QCoro::Task<std::optional<QString>> FakeStorageDriver::userDisplayName()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> FakeStorageDriver::userEmail()
{
    co_return std::nullopt;
}

// Only adds a node; the file's content is never read. A given name replaces the file name.
QCoro::Task<QString> FakeStorageDriver::uploadFile(QString filePath, QString parentID, std::shared_ptr<TokenProvider>,
    ProgressHandler, std::optional<QString>, std::optional<QString>, std::optional<QString> name, CancellationToken)
{
    co_return add(name.value_or(QFileInfo(filePath).fileName()), parentID, false);
}

QCoro::Task<QString> FakeStorageDriver::createFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider>)
{
    co_return add(name, parentID, true);
}

// Valid means the id is still in the map.
QCoro::Task<bool> FakeStorageDriver::validate(QString remoteID, std::shared_ptr<TokenProvider>)
{
    co_return m_nodes.contains(remoteID);
}

// A missing parent lists the top-level nodes.
QCoro::Task<QList<ProviderItem>> FakeStorageDriver::listChildren(
    std::optional<QString> parentID, std::shared_ptr<TokenProvider>)
{
    QList<ProviderItem> children;
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
        if (it->parent == parentID)
            children.append(ProviderItem { it.key(), it->name, it->isFolder, std::nullopt });
    }
    co_return children;
}

QCoro::Task<void> FakeStorageDriver::deleteItem(QString remoteID, std::shared_ptr<TokenProvider>)
{
    // The failure is taken out with exchange before it is rethrown, so only the next delete fails.
    // A later delete proceeds normally.
    if (deleteFailure) {
        std::exception_ptr failure = std::exchange(deleteFailure, nullptr);
        std::rethrow_exception(failure);
    }
    if (!m_nodes.contains(remoteID))
        throw StorageError::notFound();
    // Only the requested id is recorded, not its descendants.
    deleted.append(remoteID);
    QStringList doomed { remoteID };
    // Each id taken from the queue first queues its children and is then removed. Deleting a
    // folder holding two files removes three nodes.
    while (!doomed.isEmpty()) {
        const QString id = doomed.takeFirst();
        for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
            if (it->parent == id)
                doomed.append(it.key());
        }
        m_nodes.remove(id);
    }
    co_return;
}

QCoro::Task<void> FakeStorageDriver::downloadFile(
    QString, QString, std::optional<QString>, std::shared_ptr<TokenProvider>, ProgressHandler)
{
    co_return;
}

QCoro::Task<std::optional<QString>> FakeStorageDriver::findFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider>)
{
    // Counted so tests can see how often lookups were made.
    ++findFolderCalls;
    // Returns the first matching folder in the map's iteration order.
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
        // No parent given: the whole account, as the providers' name search does.
        if (it->isFolder && it->name == name && (!parentID || it->parent == parentID))
            co_return it.key();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> FakeStorageDriver::findChild(
    QString name, QString parentID, std::shared_ptr<TokenProvider>)
{
    // Matches files only, whereas findFolder matches folders only.
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
        if (!it->isFolder && it->name == name && it->parent == parentID)
            co_return it.key();
    }
    co_return std::nullopt;
}

QCoro::Task<FileMetadata> FakeStorageDriver::metadata(QString fileID, std::shared_ptr<TokenProvider>)
{
    // An unknown id gives an empty name and isFolder false.
    const Node node = m_nodes.value(fileID);
    FileMetadata found;
    found.id = fileID;
    found.name = node.name;
    found.isFolder = node.isFolder;
    co_return found;
}

QCoro::Task<QString> FakeStorageDriver::copyFolder(QString, QString, std::shared_ptr<TokenProvider>)
{
    throw makeTarnwickError(TarnwickErrorCode::notImplemented, QStringLiteral("not in tests"));
    co_return QString();
}

QCoro::Task<bool> FakeStorageDriver::isInAppDataFolder(QString, std::shared_ptr<TokenProvider>)
{
    // Only a Google Drive provider counts as the app data folder.
    co_return provider == StorageProviderIdentifier::googleDrive;
}

FakeBackupDriver::FakeBackupDriver(std::shared_ptr<FakeStorageDriver> storage)
    : m_storage(std::move(storage))
{
}

QCoro::Task<QString> FakeBackupDriver::ensureRootFolder()
{
    auto tokens = m_storage->tokenProvider();
    auto tokenProvider = co_await std::move(tokens);
    if (!tokenProvider)
        throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Not authenticated"));
    // The root's record is keyed by the canonical root pseudo path.
    const QString recordPath = FileMappingStore::canonicalPath(FileMapping::rootPseudoPath);
    // Once a root is recorded, its stored id is returned even if that node has since been deleted.
    if (rootRecord) {
        auto reading = rootRecord->mappingAsync(recordPath, std::nullopt, std::nullopt);
        const std::optional<FileMapping> recorded = co_await std::move(reading);
        if (recorded)
            co_return recorded->driveFileID;
    }
    // Searches the whole account by name and creates the root at top level when none exists.
    auto finding = m_storage->findFolder(rootName, std::nullopt, tokenProvider);
    std::optional<QString> found = co_await std::move(finding);
    if (!found)
        found = m_storage->add(rootName, std::nullopt, true);
    // Saved under the active vault, so later calls read this id back from the store.
    if (rootRecord) {
        auto saving = rootRecord->saveAll({ FileMapping(FileMappingStore::activeVaultUID(), recordPath, std::nullopt,
            std::nullopt, *found, FileMapping::defaultProviderID, std::nullopt, std::nullopt, true, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, false) });
        co_await std::move(saving);
    }
    co_return *found;
}

// Needs no token; it only checks whether the node still exists.
QCoro::Task<bool> FakeBackupDriver::validate(QString remoteID)
{
    co_return m_storage->contains(remoteID);
}

QCoro::Task<void> FakeBackupDriver::deleteItem(QString remoteID)
{
    auto tokens = m_storage->tokenProvider();
    auto tokenProvider = co_await std::move(tokens);
    auto deleting = m_storage->deleteItem(remoteID, tokenProvider);
    co_await std::move(deleting);
}

QCoro::Task<std::optional<QString>> FakeBackupDriver::findBackupRootFolderID()
{
    auto tokens = m_storage->tokenProvider();
    auto tokenProvider = co_await std::move(tokens);
    // A null token gives no id here, whereas ensureRootFolder throws instead.
    if (!tokenProvider)
        co_return std::nullopt;
    auto finding = m_storage->findFolder(rootName, std::nullopt, tokenProvider);
    co_return co_await std::move(finding);
}

FakeRestoreDriver::FakeRestoreDriver(std::shared_ptr<FakeStorageDriver> storage)
    : m_storage(std::move(storage))
{
}

QCoro::Task<QList<CloudItem>> FakeRestoreDriver::listChildren(std::optional<QString> parentID)
{
    // Uses a fresh mock token on each call, so signedIn is never consulted. Only id, name, size
    // and the folder flag are carried over.
    auto listing = m_storage->listChildren(parentID, std::make_shared<MockTokenProvider>());
    QList<CloudItem> items;
    for (const ProviderItem& item : co_await std::move(listing))
        items.append(CloudItem { item.id, item.name, QString(), std::nullopt, item.size, item.isFolder });
    co_return items;
}

// Always reports that no backup root exists, whatever the storage holds.
QCoro::Task<std::optional<QString>> FakeRestoreDriver::findBackupRootFolderID()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> FakeRestoreDriver::findFolder(QString name)
{
    auto finding = m_storage->findFolder(name, std::nullopt, std::make_shared<MockTokenProvider>());
    co_return co_await std::move(finding);
}

QCoro::Task<bool> FakeRestoreDriver::isInAppDataFolder(QString remoteID)
{
    auto asking = m_storage->isInAppDataFolder(remoteID, nullptr);
    co_return co_await std::move(asking);
}

QCoro::Task<QList<FileRevision>> FakeRestoreDriver::listRevisions(QString)
{
    co_return {};
}

QCoro::Task<void> FakeRestoreDriver::downloadFile(QString, QString, std::optional<QString>, DownloadProgress)
{
    co_return;
}

TestBackupEnvironment::TestBackupEnvironment()
{
    // The shared preferences outlive a test in this process: each starts without folders.
    SharedDefaults& defaults = BookmarkManager::defaults();
    for (const QString& key : defaults.keys())
        defaults.remove(key);
    // Both files live in the environment's own directory, so each environment gets separate ones.
    roots = std::make_unique<BackupRootRegistry>(dir.filePath(QStringLiteral("backupRoots.json")));
    reports = std::make_unique<ReportsStore>(dir.filePath(QStringLiteral("reports.json")));
}

TestBackupEnvironment::~TestBackupEnvironment() = default;

BackupServices TestBackupEnvironment::services()
{
    BackupServices services;
    // Read at each call, so changing storage->provider later still takes effect.
    services.activeProvider = [this] { return storage->provider; };
    services.activeVaultUID = [] { return FileMappingStore::activeVaultUID(); };
    // Ignores the requested provider and always hands out the fake storage.
    services.driverFor = [this](StorageProviderIdentifier) -> QCoro::Task<std::shared_ptr<StorageDriver>> {
        if (!driverAvailable)
            throw makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("No driver"));
        // A copy: GCC 12 moves from a member named in co_return.
        std::shared_ptr<StorageDriver> driver = storage;
        co_return driver;
    };
    // Always returns the same backup driver object, so fields a test sets on it, such as
    // rootRecord, are seen by the model.
    services.makeBackupDriver
        = [this](std::shared_ptr<StorageDriver>) -> std::shared_ptr<BackupDriver> { return backupDriver; };
    services.makeRestoreDriver = [this](std::shared_ptr<StorageDriver>) -> std::shared_ptr<RestoreDriver> {
        // A new restore driver on each call, but always over the same storage.
        return std::make_shared<FakeRestoreDriver>(storage);
    };
    services.defaults = []() -> SharedDefaults& { return BookmarkManager::defaults(); };
    services.saveBookmark
        = [](const QString& path, const QString& vaultUID) { return BookmarkManager::saveBookmark(path, vaultUID); };
    services.mappings = [this]() -> FileMappingStore& { return *store; };
    services.roots = [this]() -> BackupRootRegistry& { return *roots; };
    services.reports = [this]() -> ReportsStore& { return *reports; };
    services.messages = [this]() -> GlobalMessageManager& { return messages; };
    services.overlay = [this]() -> WindowOverlay& { return overlay; };
    services.lock = [this]() -> BackupLock& { return lock; };
    services.clock = [this]() -> Clock& { return clock; };
    services.prepareTokensForBackup = []() -> QCoro::Task<void> { co_return; };
    services.checkConnection = []() -> QCoro::Task<void> { co_return; };
    // Records the requested length, waits only 2 ms of real time, then advances the fake clock by
    // the full length. A 150 ms pause costs 2 ms, yet the clock moves 150 ms.
    services.sleep = [this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
        pauses.push_back(duration);
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(2);
        co_await timer;
        clock.advance(duration);
    };
    services.isGoogleSignedIn = [this] { return googleSignedIn; };
    services.restorePreviousSignIn = [this] { ++signInRestores; };
    services.googleAccountEmail = [this] { return googleAccountEmail; };
    services.observeGoogleAccount = [this](QObject* context, std::function<void()> changed) {
        QObject::connect(&googleAccount, &GoogleAccountSignal::changed, context, std::move(changed));
    };
    services.currentEncryptionFlag = [] { return false; };
    services.postRestoreAccessNotification = [this](const QString& body) { notifications.append(body); };
    services.showSuccessBanner = [this](const QString& text) { banners.append(text); };
    services.chooseFoldersToAdd = [this] { return chosenFolders; };
    services.chooseFolderForRestoreAccess = [this] { return restoreAccessChoice; };
    // The folder is recorded before the handler runs. Without a handler there is no progress and
    // no result at all.
    services.uploadDriveFolder = [this](BackupServices::DriveFolderUpload upload) -> QCoro::Task<void> {
        uploadedFolders.append(upload.folderPath);
        if (onDriveUpload)
            onDriveUpload(upload);
        co_return;
    };
    // Directory uploads go into the same list as Drive folder uploads.
    services.processDirectory
        = [this](std::shared_ptr<BackupDriver>, BackupServices::DirectoryUpload upload) -> QCoro::Task<void> {
        uploadedFolders.append(upload.folderPath);
        co_return;
    };
    // Looks for the folder's name under the root and creates it when absent, so a later run reuses
    // the same remote folder.
    services.resolveRemoteFolder = [](std::shared_ptr<StorageDriver> driver, QString folderPath, QString rootID,
                                       std::shared_ptr<TokenProvider> tokens) -> QCoro::Task<QString> {
        const QString name = QFileInfo(folderPath).fileName();
        auto finding = driver->findFolder(name, rootID, tokens);
        if (auto found = co_await std::move(finding))
            co_return *found;
        auto creating = driver->createFolder(name, rootID, tokens);
        co_return co_await std::move(creating);
    };
    services.maxConcurrentPerHost = [] { return 4; };
    return services;
}

QString TestBackupEnvironment::makeFolder(const QString& name, const QStringList& files, qint64 size)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    // A file name may contain subfolders, which are created first; each file gets size bytes of
    // 'x'.
    for (const QString& file : files) {
        const QString filePath = path + QLatin1Char('/') + file;
        QDir().mkpath(QFileInfo(filePath).path());
        QFile out(filePath);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray(size, 'x'));
    }
    // Returns the canonical path, with symlinks resolved.
    return QFileInfo(path).canonicalFilePath();
}

void TestBackupEnvironment::pipelineUploads(bool succeeds)
{
    // For each top-level file the handler sends FileStarted, then FileProgress at 0.425. On
    // success it records full progress and a success, then sends FileSucceeded and a Success
    // result. On failure it records a failure and sends a Failed result. Two files therefore give
    // 2 uploaded or 2 failed.
    onDriveUpload = [succeeds](const BackupServices::DriveFolderUpload& upload) {
        for (const QFileInfo& file : QDir(upload.folderPath).entryInfoList(QDir::Files)) {
            const QUrl url = QUrl::fromLocalFile(file.filePath());
            upload.progress(ProgressEvent { ProgressEvent::FileStarted { url } });
            upload.progress(ProgressEvent { ProgressEvent::FileProgress { url, 0.425 } });
            if (succeeds) {
                upload.sessionState->recordProgress(file.filePath(), file.size(), 1.0);
                upload.sessionState->recordSuccess(0);
                upload.progress(ProgressEvent { ProgressEvent::FileSucceeded { url, QStringLiteral("id") } });
                upload.onResult(UploadResult { UploadResult::Success { url, QStringLiteral("id") } });
            } else {
                upload.sessionState->recordFailure(url, std::make_exception_ptr(std::runtime_error("boom")), 0);
                upload.onResult(UploadResult { UploadResult::Failed { url, QStringLiteral("boom") } });
            }
        }
    };
}

} // namespace tarnwick::test
