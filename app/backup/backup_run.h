#pragma once

#include "app/backup/backup_services.h"
#include "app/engine/backup/folder_change_analysis.h"
#include "app/engine/bookmarks/backup_item.h"
#include "app/mapping/progress_event.h"
#include "core/reports/backup_report.h"
#include "core/storage/token_provider.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick {

class BackupViewModel;
class UploadSessionState;
class UploadUICoalescer;

// The backup root of the active provider, made when missing, and the provider's key; no id on any failure.
struct ActiveProviderRoot {
    std::optional<QString> rootID;
    QString providerKey;
};

// What the analysis of a run's folders found.
struct BackupFolderAnalysis {
    qint64 work = 0;
    qint64 bytes = 0;
    // The folders that could be opened and were analysed, in list order; only these are uploaded.
    QStringList folders;
    qint64 regularFiles = 0;
    qint64 unreadable = 0;
    // Canonical folder path → its work.
    QHash<QString, qint64> workByFolder;
    // Folders of the list that are gone; the run's report names them as not backed up.
    QStringList missingFolders;
};

// One folder's upload: what its steps share.
struct FolderUpload {
    QString path;
    QString canonicalPath;
    qint64 expectedFiles = 0;
    std::shared_ptr<BackupDriver> driver;
    QString rootID;
    QStringList ignorePatterns;
    std::shared_ptr<TokenProvider> tokenProvider;
    // Set when a file of the folder was sent or the walk ended without a fault.
    std::shared_ptr<bool> succeeded = std::make_shared<bool>(false);
    // The session's counts before the folder, to tell what this folder added.
    qint64 failuresBefore = 0;
    qint64 handledBefore = 0;
};

// One foreground backup run of the backup screen: the decision to run, the backup lock shared with the headless run
// and every other process, the change analysis, the folder uploads through the active provider's engine, the outcome
// and the reset. Never throws; every path that took the lock releases it as its last step.
class BackupRun {
public:
    BackupRun(QPointer<BackupViewModel> model, bool isScheduled);
    ~BackupRun();

    QCoro::Task<void> execute();

    // The analysis of a run's folders, off the main thread; `onProgress` gets the work of earlier folders and the
    // work counted so far in the current one, on the analysing thread.
    static BackupFolderAnalysis analyseBackupFolders(const QList<BackupItem>& items,
        const FolderChangeAnalysis::Inputs& inputs, const FolderChangeAnalysis::MappingLookup& lookup,
        const std::function<void(qint64 earlierWork, qint64 currentWork)>& onProgress);

private:
    // The steps of execute(), in order; a step that awaits may find the view model gone, and the run then ends.
    bool decideToRun();
    void recordScheduledStart() const;
    QCoro::Task<bool> takeLock();
    QCoro::Task<void> runHoldingLock();
    QCoro::Task<void> prepareTokens();
    void showRunStarting();
    QCoro::Task<void> checkRoot();
    QCoro::Task<void> analyseFolders();
    QCoro::Task<void> reanalyseIfRemoteFoldersVanished();
    void announceAnalysis();
    QCoro::Task<void> uploadFolders();
    void startUploadSession();
    QCoro::Task<void> resolveBackupDriver(StorageProviderIdentifier provider);
    QCoro::Task<void> uploadEachFolder();
    void reportNoDriver(const StorageProviderIdentifier& provider);

    QCoro::Task<ActiveProviderRoot> ensureActiveProviderRootFolder();
    // The report's entries for the folders of the list that are gone.
    QStringList missingFolderEntries() const;
    QCoro::Task<void> uploadBackupFolder(QString folderPath);
    // The driver, the backup root and the account's tokens a folder's upload needs; nothing when one is missing (the
    // folder is then failed).
    QCoro::Task<std::optional<FolderUpload>> prepareFolderUpload(QString folderPath);
    QCoro::Task<void> sendFolder(FolderUpload upload);
    QCoro::Task<void> uploadThroughDrivePipeline(FolderUpload upload);
    QCoro::Task<void> uploadThroughDirectoryWalk(FolderUpload upload);
    // A folder whose every file failed is not backed up: no date, no "backed up" mark.
    QCoro::Task<void> recordLastBackupIfBackedUp(FolderUpload upload);
    QCoro::Task<void> monitorProgress(std::shared_ptr<bool> stopped);
    QCoro::Task<void> drainCoalescedUpdates(std::shared_ptr<bool> stopped);
    void drainOnce();
    void failFolder(const QString& folderPath, const QString& description, bool showStatus);
    void handleProgressEvent(const ProgressEvent& event);
    void reportAllFoldersSkipped();
    void reportNoFolders();
    // Adds a report of this run, marked with the account it backed up to.
    void addReport(BackupReport report);
    void reportNothingToUpload();
    void reportUploadOutcome();
    void announceUploadOutcome(const QString& summary, bool failed, bool somethingWorked);
    void saveUploadReport(qint64 uploaded, qint64 unchanged, qint64 failed, const QStringList& failedFiles);
    void notifyRestoreAccess(qint64 completedFolders);
    void reset();
    void releaseLock();

    QPointer<BackupViewModel> m_model;
    // The view model's services, kept so that a step that resumes after the model is gone still has them.
    BackupServices m_services;
    bool m_isScheduled;
    qint64 m_skippedForAccess = 0;
    QList<BackupItem> m_eligible;
    std::optional<QString> m_rootID;
    QString m_providerKey;
    bool m_isEncrypted = false;
    FolderChangeAnalysis::Inputs m_analysisInputs;
    FolderChangeAnalysis::MappingLookup m_lookup;
    QDateTime m_analysisStarted;
    double m_analysisSeconds = 0;
    BackupFolderAnalysis m_analysis;
    std::shared_ptr<UploadSessionState> m_session;
    std::shared_ptr<UploadUICoalescer> m_coalescer;
    qint64 m_lastProcessed = 0;
    qint64 m_lastAdvanceMs = 0;
    std::optional<int> m_highestMilestone;
    bool m_holdsLock = false;
};

} // namespace tarnwick
