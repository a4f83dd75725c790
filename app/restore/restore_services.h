#pragma once

#include "app/engine/interfaces/storage_driver.h"
#include "app/providers/google_drive/drive_folder_resolver.h"
#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace tarnwick {

class GlobalMessageManager;
class GoogleAuthService;
class ReportsStore;
class Sleeper;
class WindowOverlay;

// What the restore view model asks of the rest of the application, as one set of calls so that tests can stand in
// for any of them. live() is the application's own.
struct RestoreServices {
    using GoogleAuth = std::shared_ptr<GoogleAuthService>;

    std::function<StorageProviderIdentifier()> activeProvider;
    std::function<QCoro::Task<std::shared_ptr<StorageDriver>>(StorageProviderIdentifier)> driverFor;
    std::function<bool()> isEncryptionEnabled;
    // The "debug.godMode" and "app.dateFormat" preferences.
    std::function<bool()> isGodModeEnabled;
    std::function<QString()> dateFormat;
    // The sign-in service the screen attaches, or nothing.
    std::function<GoogleAuth()> googleAuthService;
    std::function<std::shared_ptr<TokenProvider>(std::weak_ptr<GoogleAuthService>)> googleTokenProvider;
    // Every "TarnwickBackup" folder of Drive's application data folder, oldest first.
    std::function<QCoro::Task<QList<DriveFolderResolver::FolderListItem>>(QString accessToken)> listBackupRootFolders;
    // The server-side copy of a backup folder into the visible Drive; the new folder's id.
    std::function<QCoro::Task<QString>(QString sourceFolderID, std::shared_ptr<TokenProvider>)> exportFolder;
    std::function<QCoro::Task<void>(GoogleAuth, QStringList scopes)> requestAdditionalScopes;
    std::function<void(const QUrl&)> openURL;
    std::function<ReportsStore&()> reports;
    std::function<GlobalMessageManager&()> messages;
    std::function<Sleeper&()> sleeper;
    // How many files of a folder a restore downloads at once: as many as "app.maxConcurrentUploads" allows download
    // connections. Unset: one at a time.
    std::function<int()> downloadsAtOnce;
    std::function<WindowOverlay&()> overlay;

    static RestoreServices live();
};

} // namespace tarnwick
