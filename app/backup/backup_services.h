#pragma once

#include "app/engine/interfaces/backup_driver.h"
#include "app/engine/interfaces/restore_driver.h"
#include "app/engine/interfaces/storage_driver.h"
#include "app/mapping/progress_event.h"
#include "app/mapping/upload_result.h"
#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tarnwick {

class BackupLock;
class UploadSessionState;
class BackupRootRegistry;
class Clock;
class FileMappingStore;
class GlobalMessageManager;
class ReportsStore;
class SharedDefaults;
class WindowOverlay;

// What the backup screen's view model asks of the rest of the application, as one set of calls so that tests can
// stand in for any of them. live() is the application's own.
struct BackupServices {
    using DriverFactory = std::function<std::shared_ptr<BackupDriver>(std::shared_ptr<StorageDriver>)>;
    using RestoreDriverFactory = std::function<std::shared_ptr<RestoreDriver>(std::shared_ptr<StorageDriver>)>;

    std::function<StorageProviderIdentifier()> activeProvider;
    // "vault.activeVaultUID", or "google_drive_legacy" when it is absent or empty.
    std::function<QString()> activeVaultUID;
    std::function<QCoro::Task<std::shared_ptr<StorageDriver>>(StorageProviderIdentifier)> driverFor;
    DriverFactory makeBackupDriver;
    RestoreDriverFactory makeRestoreDriver;
    // The preferences the folder list lives in.
    std::function<SharedDefaults&()> defaults;
    // Stores and saves a folder's bookmark under a vault; false when it cannot be bookmarked.
    std::function<bool(const QString& path, const QString& vaultUID)> saveBookmark;
    std::function<FileMappingStore&()> mappings;
    std::function<BackupRootRegistry&()> roots;
    std::function<ReportsStore&()> reports;
    std::function<GlobalMessageManager&()> messages;
    std::function<WindowOverlay&()> overlay;
    std::function<BackupLock&()> lock;
    std::function<Clock&()> clock;
    std::function<QCoro::Task<void>()> prepareTokensForBackup;
    // Starts restoring an earlier Google sign-in from the keyring; returns before it completes.
    std::function<void()> restorePreviousSignIn;
    // Asks the active provider whether it is signed in; the answer reaches the view model through its setters.
    std::function<QCoro::Task<void>()> checkConnection;
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
    // Google Drive: whether a Google account is signed in (the status refresh needs one).
    std::function<bool()> isGoogleSignedIn;
    // The e-mail of the signed-in Google account, "" when none; a change reloads the folder list.
    std::function<QString()> googleAccountEmail;
    // Calls `changed` (on `context`'s thread, while it lives) whenever the signed-in Google account changes.
    std::function<void(QObject* context, std::function<void()> changed)> observeGoogleAccount;
    // Whether uploads of the active account are encrypted now.
    std::function<bool()> currentEncryptionFlag;
    std::function<void(const QString& body)> postRestoreAccessNotification;
    std::function<void(const QString& text)> showSuccessBanner;
    // The folders the user picks to add (several allowed); empty when cancelled.
    std::function<QStringList()> chooseFoldersToAdd;
    // The one folder picked to restore access; nothing when cancelled.
    std::function<std::optional<QString>()> chooseFolderForRestoreAccess;
    // The Drive folder pipeline and the backup driver's directory walk (Dropbox, Box); see DriveFolderPipeline.
    using ProgressSink = std::function<void(const ProgressEvent&)>;
    using ResultHandler = std::function<void(const UploadResult&)>;
    struct DriveFolderUpload {
        QString folderPath;
        std::shared_ptr<TokenProvider> tokenProvider;
        int maxConcurrentPerHost = 4;
        ProgressSink progress;
        ResultHandler onResult;
        qint64 expectedFiles = 0;
        std::shared_ptr<UploadSessionState> sessionState;
        QString rootFolderID;
        QStringList ignorePatterns;
    };
    std::function<QCoro::Task<void>(DriveFolderUpload)> uploadDriveFolder;
    struct DirectoryUpload {
        QString folderPath;
        QString remoteFolderID;
        QString rootFolderID;
        QStringList ignorePatterns;
        std::shared_ptr<TokenProvider> tokenProvider;
        ProgressSink progress;
        std::shared_ptr<UploadSessionState> sessionState;
    };
    // Dropbox and Box: the folder's own remote folder under the root, found or made, its folder row written.
    std::function<QCoro::Task<QString>(
        std::shared_ptr<StorageDriver>, QString folderPath, QString rootID, std::shared_ptr<TokenProvider>)>
        resolveRemoteFolder;
    // Throws when the driver has no directory walk.
    std::function<QCoro::Task<void>(std::shared_ptr<BackupDriver>, DirectoryUpload)> processDirectory;
    // "app.maxConcurrentPerHost", 4 when absent.
    std::function<int()> maxConcurrentPerHost;

    // Hands the view model to the application delegate so that scheduled backups reach it.
    std::function<void(QObject* viewModel)> registerWithApplication;

    static BackupServices live();

    // The composition root installs what this layer cannot name itself: the delegate registration.
    static void installApplicationRegistration(std::function<void(QObject*)> registration);
};

} // namespace tarnwick
