#pragma once

#include "app/backup/backup_services.h"
#include "app/backup/drive_backed_up_status.h"
#include "app/backup/upload_rows_model.h"
#include "app/engine/backup/folder_change_analysis.h"
#include "app/engine/bookmarks/backup_bookmark_catalog.h"
#include "app/engine/bookmarks/backup_item.h"
#include "app/engine/bookmarks/folders_left_behind.h"
#include "app/mapping/file_mapping.h"
#include "app/services/messages/window_overlay.h"
#include "core/menu_bar/last_backup_text.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tarnwick {

class AsyncSemaphore;
class FileMappingStore;
class FileMappingObservation;
class WindowOverlay;

// The backup screen's state: the folders of the active vault with their remote status, the per-file progress of a
// foreground run, and the operations behind the screen's buttons and dialogs. Main thread only; the work it starts
// (runs, analysis, deletions, status refreshes) awaits its remote and disk work off the main thread and comes back
// to it to publish.
class BackupViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList backupItems READ backupItemRows NOTIFY backupItemsChanged)
    Q_PROPERTY(bool isLoadingBookmarks READ isLoadingBookmarks NOTIFY isLoadingBookmarksChanged)
    Q_PROPERTY(QString selectedItemID READ selectedItemIDText WRITE setSelectedItemIDText NOTIFY selectedItemIDChanged)
    Q_PROPERTY(QString deletingItemID READ deletingItemIDText NOTIFY deletingItemIDChanged)
    Q_PROPERTY(bool isUploading READ isUploading NOTIFY isUploadingChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY overallProgressChanged)
    Q_PROPERTY(QVariantMap fileStatus READ fileStatusMap NOTIFY fileStatusChanged)
    Q_PROPERTY(QVariantMap fileProgress READ fileProgressMap NOTIFY fileProgressChanged)
    // The progress panel's file rows: what fileStatus, fileProgress and the rows' retirement make of each listed file.
    Q_PROPERTY(tarnwick::UploadRowsModel* uploadRows READ uploadRows CONSTANT)
    Q_PROPERTY(bool hasActiveUploads READ hasActiveUploads NOTIFY hasActiveUploadsChanged)
    Q_PROPERTY(bool isAnalysing READ isAnalysing NOTIFY isAnalysingChanged)
    Q_PROPERTY(qint64 analysingCount READ analysingCount NOTIFY analysingCountChanged)
    Q_PROPERTY(qint64 currentUnchangedCount READ currentUnchangedCount NOTIFY currentUnchangedCountChanged)
    Q_PROPERTY(bool isCheckingDriveStatus READ isCheckingDriveStatus NOTIFY isCheckingDriveStatusChanged)
    Q_PROPERTY(bool isSelectedItemBackedUp READ isSelectedItemBackedUp NOTIFY backedUpStateChanged)
    Q_PROPERTY(QString lastBackupText READ lastBackupText NOTIFY backedUpStateChanged)
    // What went wrong in the newest run when it came after the last good one; empty otherwise.
    Q_PROPERTY(QString lastBackupFailureText READ lastBackupFailureText NOTIFY backedUpStateChanged)
    // The folders chosen for other accounts while this one has none (FoldersLeftBehind): their names and what to
    // tell about them; empty when there are none.
    Q_PROPERTY(QStringList foldersLeftBehind READ foldersLeftBehindNames NOTIFY backupItemsChanged)
    Q_PROPERTY(QString foldersLeftBehindText READ foldersLeftBehindText NOTIFY backupItemsChanged)
    // Changes whenever any folder's backed-up state may have changed; rows read it to ask isBackedUp() again.
    Q_PROPERTY(int statusRevision READ statusRevision NOTIFY backedUpStateChanged)
    // What the screen shows besides the view model's own state; the screen's owner keeps them current.
    Q_PROPERTY(
        bool hasCheckedConnection READ hasCheckedConnection WRITE setHasCheckedConnection NOTIFY connectionChanged)
    Q_PROPERTY(bool isStorageConnected READ isStorageConnected WRITE setStorageConnected NOTIFY connectionChanged)
    Q_PROPERTY(bool isNetworkConnected READ isNetworkConnected WRITE setNetworkConnected NOTIFY connectionChanged)
    Q_PROPERTY(bool isScheduleActive READ isScheduleActive WRITE setScheduleActive NOTIFY connectionChanged)
    Q_PROPERTY(bool godModeEnabled READ godModeEnabled WRITE setGodModeEnabled NOTIFY godModeEnabledChanged)
    Q_PROPERTY(bool isEncryptionActive READ isEncryptionActive NOTIFY isUploadingChanged)
    Q_PROPERTY(tarnwick::WindowOverlay* overlay READ overlay CONSTANT)

public:
    static constexpr auto headlessFinishedNotification
        = "com.quorvane.Tarnwick.backupCoordinatorDidFinishHeadlessBackup";
    static constexpr auto runScheduledNotification = "runScheduledBackupInForeground";
    static constexpr auto providerChangedNotification = "storageProviderDidChange";
    static constexpr auto backupDidFinishNotification = "BackupDidFinish";
    static constexpr int refreshCooldownMs = 5000;
    static constexpr int refreshConcurrency = 3;
    // A finished file's row greys out this long after the file finished, and leaves the list this much later.
    static constexpr int rowFadeAfterMs = 4000;
    static constexpr int rowRemoveAfterFadeMs = 2000;
    static constexpr int rowRetirementTickMs = 250;

    // Over the application's services.
    explicit BackupViewModel(QObject* parent = nullptr);
    explicit BackupViewModel(BackupServices services, QObject* parent = nullptr);
    ~BackupViewModel() override;

    // State.
    const QList<BackupItem>& backupItems() const { return m_backupItems; }
    bool isLoadingBookmarks() const { return m_isLoadingBookmarks; }
    std::optional<QUuid> selectedItemID() const { return m_selectedItemID; }
    void setSelectedItemID(std::optional<QUuid> id);
    std::optional<QUuid> deletingItemID() const { return m_deletingItemID; }
    bool isUploading() const { return m_isUploading; }
    double overallProgress() const { return m_overallProgress; }
    const QHash<QString, QString>& fileStatus() const { return m_fileStatus; }
    const QHash<QString, double>& fileProgress() const { return m_fileProgress; }
    const QSet<QString>& handledKeys() const { return m_handledKeys; }
    const QHash<QString, QDateTime>& fileStartTimes() const { return m_fileStartTimes; }
    bool hasActiveUploads() const { return m_hasActiveUploads; }
    bool isAnalysing() const { return m_isAnalysing; }
    qint64 analysingCount() const { return m_analysingCount; }
    qint64 currentUnchangedCount() const { return m_currentUnchangedCount; }
    bool isCheckingDriveStatus() const { return m_isCheckingDriveStatus; }
    const QHash<QString, QDateTime>& lastBackupDates() const { return m_lastBackupDates; }
    const QHash<QString, DriveBackedUpStatus>& driveStatus() const { return m_driveStatus; }
    const QHash<QString, FileMapping>& localMappings() const { return m_localMappings; }
    std::shared_ptr<BackupDriver> backupDriver() const { return m_backupDriver; }
    std::shared_ptr<RestoreDriver> restoreDriver() const { return m_restoreDriver; }
    bool isRefreshInProgress() const { return m_isRefreshInProgress; }
    bool hasCheckedConnection() const { return m_hasCheckedConnection; }
    void setHasCheckedConnection(bool checked);
    bool isStorageConnected() const { return m_isStorageConnected; }
    void setStorageConnected(bool connected);
    bool isNetworkConnected() const { return m_isNetworkConnected; }
    void setNetworkConnected(bool connected);
    bool isScheduleActive() const { return m_isScheduleActive; }
    void setScheduleActive(bool active);
    bool godModeEnabled() const { return m_godModeEnabled; }
    void setGodModeEnabled(bool enabled);
    bool isEncryptionActive() const;
    WindowOverlay* overlay() const;
    BackupServices& services() { return m_services; }

    // Start-up and loading.
    QCoro::Task<void> resolveDrivers();
    QCoro::Task<void> loadFolders();
    void reloadFolders();
    void applyCatalog(const BackupBookmarkCatalogLoadResult& catalog);
    void handleStorageProviderChange();
    void migrateLegacyBookmarks();
    QString vaultUID(const std::optional<QString>& bookmarkKey) const;
    // The screen came on screen: drivers, folders, status.
    Q_INVOKABLE void screenShown();
    // The signed-in Google account changed: folders and status again.
    Q_INVOKABLE void accountChanged();

    // Folders.
    Q_INVOKABLE void chooseFoldersToAdd();
    void addFolder(const QString& path);
    Q_INVOKABLE void restoreAccess(const QString& itemID);
    Q_INVOKABLE void removeSelectedFolder();
    Q_INVOKABLE void forceRemove(const QString& itemID);
    Q_INVOKABLE void deleteRemoteBackup(const QString& itemID);
    void recordLastBackup(const QString& canonicalPath, const QDateTime& date, const std::optional<FileMapping>& row);
    // Ends when the deletion it starts has ended (tests await it; the screen does not).
    QCoro::Task<void> performRemoteDeletion(BackupItem item);

    // Backed-up state.
    bool isBackedUp(const BackupItem& item) const;
    Q_INVOKABLE bool isBackedUp(const QString& itemID) const;
    bool isSelectedItemBackedUp() const;
    QString lastBackupText() const;
    QString lastBackupFailureText() const;
    // The activity detail of the failed run the footer tells of.
    Q_INVOKABLE void showLastBackupFailure();
    QStringList foldersLeftBehindNames() const;
    QString foldersLeftBehindText() const;
    // Adds the folders left behind to the active account, all at once.
    Q_INVOKABLE void addFoldersLeftBehind();
    int statusRevision() const { return m_statusRevision; }
    Q_INVOKABLE void refreshDriveStatus();
    void applyStatusBatch(const QHash<QString, DriveBackedUpStatus>& results);

    // Runs and their progress.
    Q_INVOKABLE void startBackup(bool isScheduled);
    // A scheduled backup another launch handed over; while the folder list is still loading it waits for the list.
    Q_INVOKABLE void startScheduledBackupInForeground();
    QCoro::Task<void> runBackup(bool isScheduled);
    void applyCoalescedUpdates(const QHash<QString, QString>& status, const QHash<QString, double>& progress);
    Q_INVOKABLE void markHandled(const QString& key);
    Q_INVOKABLE QString etaText(const QString& percentString, const QString& key) const;
    UploadRowsModel* uploadRows() { return &m_uploadRows; }
    // The keys of the listed rows, in their order.
    QStringList visibleUploadKeys() const { return m_uploadRows.keys(); }
    // Rows whose file finished a while ago: they grey out before they leave the list.
    QStringList fadingUploadKeys() const;
    // Greys out and removes the rows of files that finished long enough ago; a timer calls it while any is listed.
    void retireFinishedRows();
    // Written by the run; reachable for previews and tests.
    void setIsUploading(bool uploading);
    void setOverallProgress(double progress);
    void setHasActiveUploads(bool active);
    void setIsAnalysing(bool analysing);
    void setAnalysingCount(qint64 count);
    void setCurrentUnchangedCount(qint64 count);
    void setFileStartTime(const QString& path, const QDateTime& time);

Q_SIGNALS:
    void backupItemsChanged();
    void isLoadingBookmarksChanged();
    void selectedItemIDChanged();
    void deletingItemIDChanged();
    void isUploadingChanged();
    void overallProgressChanged();
    void fileStatusChanged();
    void fileProgressChanged();
    void visibleUploadKeysChanged();
    void fadingUploadKeysChanged();
    void hasActiveUploadsChanged();
    void isAnalysingChanged();
    void analysingCountChanged();
    void currentUnchangedCountChanged();
    void isCheckingDriveStatusChanged();
    void backedUpStateChanged();
    void connectionChanged();
    void godModeEnabledChanged();

private:
    friend class BackupRun;

    void subscribe();
    void observeLocalMappings();
    void restartMappingObservation(const QStringList& canonicalPaths);
    void setBackupItems(QList<BackupItem> items);
    void setIsLoadingBookmarks(bool loading);
    // The list is in: a scheduled request that waited for it starts now.
    void finishLoadingFolders();
    void setDeletingItemID(std::optional<QUuid> id);
    void setDriveStatus(const QString& key, std::optional<DriveBackedUpStatus> status);
    void setLocalMappings(QHash<QString, FileMapping> mappings);
    void setIsCheckingDriveStatus(bool checking);
    void resetFileState();
    // The key's row as the panel lists it, or nothing when the key is not listed.
    std::optional<UploadRowsModel::Row> uploadRow(const QString& key) const;
    // Announces a change of the per-file tables, and brings the rows of `keys` up to date.
    void publishUploadRows(const QStringList& keys);
    // Brings the rows of `keys` up to date without announcing the tables (rows that only start to fade).
    void refreshUploadRows(const QStringList& keys);
    // Takes a row out of the tables as handled, without announcing it; whether it was fading.
    bool forgetRow(const QString& key);
    void finishStatusRefresh();
    void abandonStatusRefresh();
    void toast(const QString& message, bool isSuccess);
    // A run where some files went up and some failed.
    void toastPartial(const QString& message);
    std::optional<BackupItem> item(const QString& itemID) const;
    LastBackupStatus lastBackupStatus() const;
    void removeProviderKeys(const QString& canonicalPath, const QString& vaultUID);
    void removeBookmarkOf(const BackupItem& item);
    QStringList ignorePatterns() const;
    QCoro::Task<void> loadScreen();
    QCoro::Task<void> refreshStatus(StorageProviderIdentifier provider, QList<BackupItem> items);
    QCoro::Task<void> refreshFolder(StorageProviderIdentifier provider, BackupItem item,
        std::optional<QString> rootFolderID, std::shared_ptr<AsyncSemaphore> gate,
        std::shared_ptr<QHash<QString, DriveBackedUpStatus>> results);
    QCoro::Task<std::optional<QString>> resolveDriveRootFolderID();
    QCoro::Task<DriveBackedUpStatus> computeDriveFolderStatus(
        QString canonicalPath, std::optional<QString> rootFolderID);
    QCoro::Task<DriveBackedUpStatus> computeProviderFolderStatus(QString canonicalPath);
    // One remote deletion: what its steps share.
    struct RemoteDeletion {
        BackupItem folder;
        QString canonicalPath;
        std::shared_ptr<BackupDriver> driver;
        // The store outlives the view model; a step resuming after the model is gone still reaches it.
        FileMappingStore* store = nullptr;
        QString folderID;
    };
    QCoro::Task<void> deleteDropboxBackup(BackupItem item);
    QCoro::Task<std::optional<QString>> findDropboxFolderID(QString canonicalPath);
    // True when the deletion ended here: the folder is the root, or lies outside it.
    QCoro::Task<bool> endUnlessInsideDropboxRoot(RemoteDeletion deletion);
    // Deletes the folder and purges its rows; true when the folder was already gone.
    QCoro::Task<bool> deleteDropboxFolder(RemoteDeletion deletion);
    QCoro::Task<void> deleteDriveOrBoxBackup(BackupItem item);
    QCoro::Task<std::optional<QString>> findBackedUpFolderID(QString canonicalPath, FileMappingStore* store);
    QCoro::Task<std::optional<FileMapping>> fetchRootRow(FileMappingStore* store);
    QCoro::Task<bool> isInsideBackupRoot(RemoteDeletion deletion, std::optional<FileMapping> rootRow);
    QCoro::Task<void> warnIfOutsideAppData(QString folderID);
    // Deletes the folder and purges its rows; throws the provider's or the store's fault.
    QCoro::Task<void> deleteAndPurge(RemoteDeletion deletion);
    void recordRemoteDeletion(const RemoteDeletion& deletion);
    QCoro::Task<void> endFailedDeletion(RemoteDeletion deletion, std::exception_ptr failure);
    // A folder outside the backup root is never deleted; one already gone still ends as missing.
    QCoro::Task<void> refuseFolderOutsideRoot(RemoteDeletion deletion, QString message);
    void finishRemoteDeletion(const BackupItem& item);
    void finishDeletionOfMissingFolder(const BackupItem& item);
    void failRemoteDeletion(const QString& message);
    void endDeletion(const QString& message, bool isSuccess);
    // When the folder no longer exists remotely: its rows purged and the deletion finished as already missing.
    QCoro::Task<bool> endIfGone(BackupItem folder, std::shared_ptr<BackupDriver> driver, QString folderID);
    void removeListedItem(const QUuid& id);
    QCoro::Task<bool> isChildOfRoot(std::shared_ptr<BackupDriver> driver, QString folderID, QString root);
    void dropDeletedFolder(const BackupItem& item);

    QVariantList backupItemRows() const;
    QString selectedItemIDText() const;
    void setSelectedItemIDText(const QString& id);
    QString deletingItemIDText() const;
    QVariantMap fileStatusMap() const;
    QVariantMap fileProgressMap() const;

    BackupServices m_services;
    QList<BackupItem> m_backupItems;
    bool m_isLoadingBookmarks = true;
    // A scheduled request came before the folder list was loaded; it runs once the list is in.
    bool m_scheduledRunWaits = false;
    std::optional<QUuid> m_selectedItemID;
    bool m_isUploading = false;
    double m_overallProgress = 0;
    QHash<QString, double> m_fileProgress;
    QHash<QString, QString> m_fileStatus;
    bool m_hasActiveUploads = false;
    QSet<QString> m_handledKeys;
    std::optional<QUuid> m_deletingItemID;
    qint64 m_currentUnchangedCount = 0;
    QHash<QString, QDateTime> m_lastBackupDates;
    FoldersLeftBehind m_foldersLeftBehind;
    QHash<QString, QDateTime> m_fileStartTimes;
    // When each listed file reached a status it does not leave; its row retires counting from then.
    QHash<QString, QDateTime> m_fileFinishedAt;
    QSet<QString> m_fadingUploadKeys;
    UploadRowsModel m_uploadRows;
    QTimer m_retirementTimer;
    QHash<QString, DriveBackedUpStatus> m_driveStatus;
    QHash<QString, FileMapping> m_localMappings;
    bool m_isAnalysing = false;
    qint64 m_analysingCount = 0;
    std::shared_ptr<BackupDriver> m_backupDriver;
    std::shared_ptr<RestoreDriver> m_restoreDriver;
    bool m_isCheckingDriveStatus = false;
    QDateTime m_lastRefreshTime;
    bool m_isRefreshInProgress = false;
    bool m_hasCheckedConnection = false;
    bool m_isStorageConnected = false;
    bool m_isNetworkConnected = true;
    bool m_isScheduleActive = false;
    bool m_godModeEnabled = false;
    QString m_lastAccountEmail;
    int m_statusRevision = 0;
    QStringList m_observedPaths;
    std::unique_ptr<FileMappingObservation> m_observation;
    // The report store changed; the refresh it asks for waits until the 5-second window has passed.
    bool m_reportsRefreshPending = false;
    QDateTime m_lastReportsRefresh;
};

} // namespace tarnwick
