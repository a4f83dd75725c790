#pragma once

#include "app/engine/pipeline/drive_folder_pipeline.h"
#include "app/mapping/file_mapping.h"
#include "core/local_file_stat.h"
#include "core/storage/token_provider.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick {

class AsyncSemaphore;
struct DriveCompletedUpload;
struct DriveFolderRun;
struct DriveFolderLevel;
class DriveFolderLevelReadAhead;
struct DriveUploadConfig;
class DriveUploadEngine;
class DriveUploadSession;
class UploadSession;

// The process-wide Google Drive upload service: the upload settings of the folder pipeline, the session every
// chunk upload shares (with the per-host connection limit), the support folder of the upload engine, and, at
// launch, the import of a legacy upload-state file and the reconciliation of interrupted uploads with Drive. Its
// other operations: resuming reconciled uploads, getting an access token for them, the backup root folder in
// Drive's application data folder, and the server-side export of a backup folder.
//
// The settings and sessions may be asked from any thread; the operations run on the calling thread.
class DriveUploadManager final : public QObject, public DriveFolderPipeline {
    Q_OBJECT
    Q_PROPERTY(bool showReauthModal READ showReauthModal WRITE setShowReauthModal NOTIFY showReauthModalChanged)
public:
    struct Options {
        // For previews: no folder, no migration, no reconciliation.
        bool previewing = false;
        // Receives every new upload session, so that held transfers resume after a wake or when the network comes
        // back; by default the wake and network handler.
        std::function<void(const std::shared_ptr<UploadSession>&)> monitorSession;
    };

    // The pseudo path under which the backup root folder's mapping row is kept.
    static inline const QString tarnwickRootKey = QStringLiteral("_tarnwick_root_");
    static inline const QString backupRootName = QStringLiteral("TarnwickBackup");

    // Created on first use (with the launch steps unless in previews) and never released.
    static DriveUploadManager& shared();
    // The upload engine the Google Drive driver hands its server-side copies to; it reaches shared() on first use.
    static std::shared_ptr<DriveUploadEngine> engine();

    explicit DriveUploadManager(Options options, QObject* parent = nullptr);
    ~DriveUploadManager() override;

    // "app.maxConcurrentUploads" and "app.directoryConcurrentUploads"; 3 when unset or below 1.
    int maxConcurrentUploads() const;
    int directoryConcurrentUploads() const;
    // "app.ignoredPatterns" as stored (an empty list stays empty); the six defaults when unset or not a text list.
    QStringList ignoredPatterns() const;
    // The process-wide limit of file uploads in flight: one permit per file, taken by the folder pipeline. The same
    // semaphore until "app.maxConcurrentUploads" changes.
    std::shared_ptr<AsyncSemaphore> uploadSemaphore();

    // The session of every chunk upload, with "app.maxConcurrentPerHost" connections; a new one once that setting
    // changes (uploads already running keep the one they have).
    std::shared_ptr<DriveUploadSession> uploadSession();
    // The same for settings already read.
    std::shared_ptr<DriveUploadSession> uploadSession(const DriveUploadConfig& config);

    // Notes that an upload made progress.
    void markActivity();
    QDateTime lastActivity() const;

    // The support folder of the upload engine: $TARNWICK_APP_SUPPORT when set and not empty, else the shared
    // container, else the user's application data folder; nothing is created.
    static std::optional<QString> appSupportRoot();

    bool showReauthModal() const;
    void setShowReauthModal(bool show);

    // Imports an upload-state file left by an earlier installation in the user's application data folder into the
    // resumable upload state and deletes it.
    void migrateLegacyUploadsFile();
    static std::optional<QString> findLegacyUploadsFile();

    // Brings the interrupted uploads in line with Drive: removes entries that cannot be resumed, stores the offset
    // Drive reports for each live session, and posts UploadManagerDidReconcilePersistedUploads.
    QCoro::Task<void> reconcilePersistedUploads();
    void saveOffsetToSharedStore(const QString& filePath, qint64 offset);

    // Finishes every interrupted upload that still has its session, all at once, and adds one backup report. An
    // upload whose session can no longer be continued is dropped and left to the next backup. A request while a run
    // is going is ignored.
    QCoro::Task<void> resumeReconciledUploadsAsync(std::shared_ptr<TokenProvider> tokenProvider);

    // A non-empty token in at most four attempts, with one refresh after the first failure.
    static QCoro::Task<QString> acquireAccessToken(std::shared_ptr<TokenProvider> tokenProvider);

    // The Drive id of the active vault's backup root folder: the recorded one, else the oldest "TarnwickBackup" in
    // the application data folder, else a new one; recorded for the vault. Concurrent callers share one lookup. A
    // search Drive did not answer fails: it is never taken for "there is none".
    QCoro::Task<QString> ensureTarnwickRoot(std::shared_ptr<TokenProvider> tokenProvider);

    // Copies the source folder's tree, inside Drive, into a new folder of the same name under the target (the top of
    // the user's Drive when absent), and answers the new folder's id. The first failure ends it; nothing is undone.
    QCoro::Task<QString> exportFolderServerSide(
        QString sourceFolderID, std::optional<QString> targetParentID, std::shared_ptr<TokenProvider> tokenProvider);

    // Returns once the mapping saves and upload-state writes started so far are on disk. A run awaits it before it
    // reports, and a headless process before it exits.
    static QCoro::Task<void> settlePendingWrites();

    // The folder pipeline (see DriveFolderPipeline::uploadFolder).
    QCoro::Task<void> uploadFolder(QUrl folderURL, std::optional<QString> parentID,
        std::shared_ptr<TokenProvider> tokenProvider, int maxConcurrentPerHost, std::optional<QString> relativeTo,
        ProgressSink progress, ResultHandler onResult, bool savesReport, std::optional<qint64> totalFiles,
        std::shared_ptr<UploadSessionState> sessionState, std::optional<QString> rootID,
        std::optional<QStringList> ignoredPatterns) override;
    // The shared manager as the process's folder pipeline.
    static std::shared_ptr<DriveFolderPipeline> folderPipeline();

    // A file's size and modification time as the folder walk read them.
    struct FileValues {
        std::optional<qint64> size;
        std::optional<QDateTime> modified;
    };
    // Whether a file is unchanged since its last upload, decided from its mapping row without the network: the row's
    // Drive id when size, modification time (less than a second apart) and encryption state all match. The row
    // comes from `mappingCache` when given (keyed by canonical path), else from the database; without `relativeTo`
    // a row of the path under any backup root also counts. Without `values` the file is asked; without
    // `uploadsEncrypted` the current encryption state is. Blocks on a database read when there is no cache: never
    // call it on the mapping database's read queue.
    static std::optional<QString> optimisticSkipCheck(const QString& filePath, std::optional<FileValues> values,
        const std::optional<QString>& relativeTo, const QString& rootID,
        const QHash<QString, FileMapping>* mappingCache, std::optional<bool> uploadsEncrypted = std::nullopt);
    static void logOptimisticSkipBatch(qint64 count, qint64 bytes);

    // Asks the user to sign in again when `error` means the Google session can no longer be used (a refused token,
    // a 403, insufficient scopes, no access token) and is not about quota: the re-authentication sheet through
    // showReauthModal, or in a headless run a log line and the re-authentication notice. Other errors: nothing.
    QCoro::Task<void> handleUploadError(std::exception_ptr error);
    // Started with "--run-backup" or with TARNWICK_HEADLESS exactly "1".
    static bool isHeadlessRun();

    // The Drive id of a local subfolder's remote folder under `parentID`: `recordedID` (its mapping row, read
    // beforehand) or the row read now, else a folder of that name found in Drive, else a new one; after a refused
    // token, one refresh and the whole lookup again. A search Drive did not answer fails: no second folder is made.
    // `created` (when given) tells whether the folder was made by this call.
    QCoro::Task<QString> ensureRemoteFolder(QString folderPath, QString parentID, QString relativeTo, QString rootID,
        std::shared_ptr<TokenProvider> tokenProvider, std::optional<QString> recordedID = std::nullopt,
        std::shared_ptr<bool> created = nullptr);

    // Closes a standalone run: logs the summary and, with `writeReport`, adds one backup report listing each failed
    // file's path with a short reason.
    void summariseRun(const UploadSessionState& sessionState, bool writeReport, const QUrl& folderURL);

Q_SIGNALS:
    void showReauthModalChanged();

private:
    struct FolderPhase;

    QCoro::Task<QString> settleRootID(std::shared_ptr<TokenProvider> tokenProvider);
    // Writes the folder rows the run renewed and still holds; a failure is logged, not thrown.
    QCoro::Task<void> saveRenewedFolderRows(std::shared_ptr<const DriveFolderRun> run);
    QCoro::Task<QString> topLevelFolderID(
        QString folderPath, std::shared_ptr<const DriveFolderRun> run, std::shared_ptr<bool> created);
    // One local folder of a run and the Drive folder it goes into.
    struct FolderTarget {
        // Canonical.
        QString path;
        QString id;
        // Made by this run: nothing but this run's own uploads can be in it.
        bool isNew = false;
        // Its mapping row already names this Drive folder: saving the row again renews only its dates.
        bool isRecorded = false;
    };
    void saveFolderRow(
        const FolderTarget& target, const std::optional<LocalFileStat>& folder, const DriveFolderRun& run);
    // `reading` reads the level (DriveFolderLevel::readOnWorker, or a read-ahead's).
    QCoro::Task<void> uploadFolderLevel(
        FolderTarget target, std::shared_ptr<const DriveFolderRun> run, QCoro::Task<DriveFolderLevel> reading);
    QCoro::Task<void> uploadSubfolders(QStringList subfolders, QHash<QString, FileMapping> rows, QString parentID,
        std::shared_ptr<const DriveFolderRun> run);
    // What the subfolders of one folder share: the limit of them worked on at once, and the reads of their levels.
    struct SiblingFolders {
        std::shared_ptr<AsyncSemaphore> slots;
        std::shared_ptr<DriveFolderLevelReadAhead> levels;
    };
    QCoro::Task<void> uploadSubfolder(QString folderPath, std::optional<QString> recordedID, QString parentID,
        SiblingFolders siblings, std::shared_ptr<const DriveFolderRun> run);
    QCoro::Task<void> uploadFileGroup(std::shared_ptr<FolderPhase> phase);
    // Reads the upload settings into `phase`; the limit of its files in flight.
    std::shared_ptr<AsyncSemaphore> prepareUploads(FolderPhase& phase);
    QCoro::Task<void> uploadSingleFile(QString filePath, qint64 fileSize, std::shared_ptr<FolderPhase> phase,
        std::shared_ptr<AsyncSemaphore> folderSlots);
    struct SingleFileUpload;
    // The file's upload under the retry orchestrator, each attempt refreshing the token once on a 401.
    QCoro::Task<QString> uploadUnderRetries(std::shared_ptr<SingleFileUpload> file, std::shared_ptr<FolderPhase> phase);
    struct FileAttempt;
    QCoro::Task<QString> uploadWithTokenRefresh(FileAttempt attempt, std::shared_ptr<FolderPhase> phase);
    QCoro::Task<QString> uploadAttempt(FileAttempt attempt, std::shared_ptr<FolderPhase> phase);
    QCoro::Task<void> recordUploaded(QString filePath, QString uploadedID,
        std::optional<DriveCompletedUpload> completed, bool progressSeen, std::shared_ptr<FolderPhase> phase);
    QCoro::Task<void> recordFailed(QString filePath, std::exception_ptr failure, std::shared_ptr<FolderPhase> phase);
    void recordFolderFailure(const QUrl& folderURL, std::exception_ptr error, const DriveFolderRun& run);
    // A folder level that cannot go on: re-authentication when the error calls for it, one log line, one failure.
    QCoro::Task<void> failFolder(QUrl folderURL, std::exception_ptr failure, std::shared_ptr<const DriveFolderRun> run);

    QCoro::Task<void> launchReconciliation();
    QCoro::Task<QString> findOrCreateRoot(QString key, std::shared_ptr<TokenProvider> tokenProvider);

    struct ResumeEntry;
    QCoro::Task<bool> resumeEntry(ResumeEntry entry, std::shared_ptr<TokenProvider> tokenProvider);

    Options m_options;
    mutable std::mutex m_mutex;
    std::shared_ptr<AsyncSemaphore> m_uploadSemaphore;
    int m_uploadSemaphoreLimit = 0;
    std::shared_ptr<DriveUploadSession> m_uploadSession;
    QDateTime m_lastActivity;
    std::atomic<bool> m_showReauthModal { false };
    std::atomic<bool> m_resumeRunning { false };
};

} // namespace tarnwick
