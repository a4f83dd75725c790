/*
 * Builds the live BackupServices, where each hook is a lambda that forwards to a process-wide
 * shared instance: the vault manager, driver manager, mapping store, reports, lock, clock or auth.
 * A backup run reaches the app only through these hooks, so it can be given other ones. The file
 * also supplies the folder pickers, which fall back to Qt's own dialog with multi-select where the
 * desktop has no chooser of its own. It provides both upload paths, the Drive pipeline and the
 * default backup driver's directory walk. One application registration callback is stored in a
 * function-local static and passed to each view model that registers.
 */
#include "app/backup/backup_services.h"

#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/backup/remote_backup_folder.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/lock/backup_lock.h"
#include "app/engine/pipeline/drive_folder_pipeline.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_connection_state.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/restore/default_restore_driver.h"
#include "app/engine/roots/backup_root_registry.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/backup_constants.h"
#include "app/services/messages/app_message_center.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/services/notifications/notification_helper.h"
#include "core/clock.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/reports_store.h"
#include "core/sleeper.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

namespace tarnwick {

namespace {

// Holds the callback set by installApplicationRegistration; it is empty until then, and
// registerWithApplication does nothing while it is.
struct InstalledHooks {
    std::function<void(QObject*)> registration;
};

// A function-local static built on first use, shared by the setter and every services object that
// live() returns.
InstalledHooks& installed()
{
    static InstalledHooks hooks;
    return hooks;
}

// Null when the Google service is absent or is not a GoogleAuthService; every Google hook below
// checks for that.
std::shared_ptr<GoogleAuthService> googleService()
{
    return std::dynamic_pointer_cast<GoogleAuthService>(AuthManager::shared().googleAuthService());
}

// Whether the desktop offers its own file chooser (its platform theme, or the portal inside a sandbox); Qt's own
// dialog stands in where it does not.
bool desktopHasFileChooser()
{
    // Any of these variables set to a non-empty value counts as having a chooser; an empty value
    // counts as unset.
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME") || !qEnvironmentVariableIsEmpty("FLATPAK_ID")
        || !qEnvironmentVariableIsEmpty("SNAP");
}

// Folder pickers start in the home folder, never the working directory.
QStringList chooseSeveralFolders()
{
    QFileDialog dialog(nullptr, QString(), QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    // The desktop's chooser picks one folder at a time; Qt's own dialog lets its lists select several.
    if (!desktopHasFileChooser()) {
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        // Switching the dialog's list and tree views to extended selection is what allows several
        // folders. This only works in Qt's own dialog, so it stays inside the non-native branch.
        for (auto* view : dialog.findChildren<QListView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (auto* view : dialog.findChildren<QTreeView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    // Cancelling yields an empty list.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

std::optional<QString> chooseFolderAgain()
{
    QFileDialog dialog(nullptr, QString(), QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setWindowTitle(QStringLiteral(
        "Select the same folder again to restore backup access. Your cloud backup will not be changed."));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Restore Access"));
    // Cancelling or selecting nothing yields no folder; if several are selected, only the first is
    // used.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace

// Each hook looks up its shared instance when it is called, not when live() runs.
BackupServices BackupServices::live()
{
    BackupServices services;
    services.activeProvider = [] { return VaultManager::activeProvider(); };
    services.activeVaultUID = [] { return FileMappingStore::activeVaultUID(); };
    services.driverFor
        = [](StorageProviderIdentifier provider) { return StorageDriverManager::shared().driver(provider); };
    // Every call builds a new driver over the given storage driver.
    services.makeBackupDriver = [](std::shared_ptr<StorageDriver> driver) -> std::shared_ptr<BackupDriver> {
        return std::make_shared<DefaultBackupDriver>(std::move(driver));
    };
    services.makeRestoreDriver = [](std::shared_ptr<StorageDriver> driver) -> std::shared_ptr<RestoreDriver> {
        return std::make_shared<DefaultRestoreDriver>(std::move(driver));
    };
    services.defaults = []() -> SharedDefaults& { return BookmarkManager::defaults(); };
    services.saveBookmark
        = [](const QString& path, const QString& vaultUID) { return BookmarkManager::saveBookmark(path, vaultUID); };
    services.mappings = []() -> FileMappingStore& { return FileMappingStore::shared(); };
    services.roots = []() -> BackupRootRegistry& { return BackupRootRegistry::shared(); };
    services.reports = []() -> ReportsStore& { return ReportsStore::shared(); };
    services.messages = []() -> GlobalMessageManager& { return GlobalMessageManager::shared(); };
    services.overlay = []() -> WindowOverlay& { return WindowOverlay::shared(); };
    services.lock = []() -> BackupLock& { return BackupLock::shared(); };
    services.clock = []() -> Clock& { return Clock::shared(); };
    services.prepareTokensForBackup = [] { return AuthManager::shared().prepareTokensForBackup(); };
    // Without a Google service this does nothing.
    services.restorePreviousSignIn = [] {
        if (const auto service = googleService())
            service->restorePreviousSignIn();
    };
    services.checkConnection = [] { return StorageConnectionState::shared().checkConnection(); };
    services.sleep = [](std::chrono::milliseconds duration) { return Sleeper::shared().sleep(duration); };
    services.isGoogleSignedIn = [] {
        const auto service = googleService();
        return service && service->isSignedIn();
    };
    services.googleAccountEmail = [] {
        const auto service = googleService();
        // Signed out, or no stored email, gives an empty string.
        return service ? service->userEmail().value_or(QString()) : QString();
    };
    services.observeGoogleAccount = [](QObject* context, std::function<void()> changed) {
        // The connection uses the given context, so Qt drops it when that object is destroyed;
        // without a Google service nothing is observed.
        if (const auto service = googleService())
            QObject::connect(service.get(), &GoogleAuthService::signedInUserChanged, context, std::move(changed));
    };
    services.currentEncryptionFlag = [] { return FileMapping::currentEncryptionFlag(); };
    services.postRestoreAccessNotification
        = [](const QString& body) { NotificationHelper::postRestoreAccessNotification(body); };
    services.showSuccessBanner = [](const QString& text) {
        // The banner task is handed to the exception barrier with a tag and a label instead of
        // being awaited, so the caller does not wait on the banner.
        AppExceptionBarrier::detach(AppMessageCenter::shared().show(text, AppMessageLevel::success, 2.5),
            QStringLiteral("[BackupViewModel]"), QStringLiteral("banner"));
    };
    services.chooseFoldersToAdd = [] { return chooseSeveralFolders(); };
    services.chooseFolderForRestoreAccess = [] { return chooseFolderAgain(); };
    services.uploadDriveFolder = [](DriveFolderUpload upload) {
        // The folder goes in both as a URL and as a plain path, and the positions given
        // std::nullopt and false stay fixed for every call.
        return DriveFolderPipeline::shared()->uploadFolder(QUrl::fromLocalFile(upload.folderPath), std::nullopt,
            std::move(upload.tokenProvider), upload.maxConcurrentPerHost, upload.folderPath, std::move(upload.progress),
            std::move(upload.onResult), false, upload.expectedFiles, std::move(upload.sessionState),
            upload.rootFolderID, upload.ignorePatterns);
    };
    services.resolveRemoteFolder = [](std::shared_ptr<StorageDriver> driver, QString folderPath, QString rootID,
                                       std::shared_ptr<TokenProvider> tokens) {
        return RemoteBackupFolder::resolve(
            std::move(driver), std::move(folderPath), std::move(rootID), std::move(tokens));
    };
    services.processDirectory = [](std::shared_ptr<BackupDriver> driver, DirectoryUpload upload) -> QCoro::Task<void> {
        // Only DefaultBackupDriver can walk directories. Any other driver throws notImplemented,
        // which uploadThroughDirectoryWalk records as the folder's failure.
        auto walker = std::dynamic_pointer_cast<DefaultBackupDriver>(driver);
        if (!walker)
            throw makeTarnwickError(TarnwickErrorCode::notImplemented,
                QStringLiteral("Folder uploads to this provider are not available in this build."));
        // Files are mapped relative to the folder's canonical path.
        const QString relativeTo = FileMappingStore::canonicalPath(upload.folderPath);
        auto walking = walker->processDirectory(upload.folderPath, upload.remoteFolderID, relativeTo,
            upload.rootFolderID, upload.ignorePatterns, upload.tokenProvider, upload.progress, upload.sessionState,
            upload.remoteFolderID);
        co_await std::move(walking);
    };
    services.maxConcurrentPerHost = [] {
        const QString key = QStringLiteral("app.maxConcurrentPerHost");
        SharedDefaults& defaults = BackupConstants::sharedDefaults();
        // A stored setting wins, even zero; without the key, 4 connections per host are used.
        return defaults.contains(key) ? int(defaults.integerValue(key)) : 4;
    };
    services.registerWithApplication = [](QObject* viewModel) {
        if (installed().registration)
            installed().registration(viewModel);
    };
    return services;
}

// A later call replaces the stored callback, and registerWithApplication uses the new one from
// then on.
void BackupServices::installApplicationRegistration(std::function<void(QObject*)> registration)
{
    installed().registration = std::move(registration);
}

} // namespace tarnwick
