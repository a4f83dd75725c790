#pragma once

#include "app/engine/backup/folder_change_analysis.h"
#include "app/engine/bookmarks/backup_item.h"
#include "app/mapping/progress_event.h"
#include "core/reports/backup_report.h"
#include "core/storage/token_provider.h"

#include <QCoroTask>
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
    QCoro::Task<ActiveProviderRoot> ensureActiveProviderRootFolder();
    // The report's entries for the folders of the list that are gone.
    QStringList missingFolderEntries() const;
    QCoro::Task<void> uploadBackupFolder(QString folderPath);
    QCoro::Task<void> uploadThroughDirectoryWalk(QString folderPath, QString rootID, QStringList ignorePatterns,
        std::shared_ptr<TokenProvider> tokenProvider, std::shared_ptr<bool> succeeded);
    QCoro::Task<void> monitorProgress(std::shared_ptr<bool> stopped);
    QCoro::Task<void> drainCoalescedUpdates(std::shared_ptr<bool> stopped);
    void drainOnce();
    void failFolder(const QString& folderPath, const QString& description, bool showStatus);
    void handleProgressEvent(const ProgressEvent& event);
    void reportAllFoldersSkipped();
    // Adds a report of this run, marked with the account it backed up to.
    void addReport(BackupReport report);
    void reportNothingToUpload();
    void reportUploadOutcome();
    void notifyRestoreAccess(qint64 completedFolders);
    void reset();
    void releaseLock();

    QPointer<BackupViewModel> m_model;
    bool m_isScheduled;
    qint64 m_skippedForAccess = 0;
    QList<BackupItem> m_eligible;
    std::optional<QString> m_rootID;
    QString m_providerKey;
    bool m_isEncrypted = false;
    BackupFolderAnalysis m_analysis;
    std::shared_ptr<UploadSessionState> m_session;
    std::shared_ptr<UploadUICoalescer> m_coalescer;
    qint64 m_lastProcessed = 0;
    qint64 m_lastAdvanceMs = 0;
    std::optional<int> m_highestMilestone;
    bool m_holdsLock = false;
};

} // namespace tarnwick
