/*
 * Runs one backup without the window. Each accessible folder is first analysed against the active
 * vault's mapping rows. If nothing needs uploading, an up-to-date report is saved; otherwise each
 * folder is backed up in turn, and the report is built from the shared session state. Both the
 * analysis and the upload open folders through FolderAccess, which resolves the bookmark and stops
 * access when it goes out of scope. A run with zero work and a backup driver first checks for
 * stale remote folders and recounts. Google Drive folders go through the Drive pipeline, while
 * other providers resolve a remote folder and walk it with DefaultBackupDriver.
 */
#include "app/engine/backup/headless_folder_backup.h"

#include "app/engine/backup/backup_run_settings.h"
#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/backup/folder_change_analysis.h"
#include "app/engine/backup/missing_backup_folder.h"
#include "app/engine/backup/remote_backup_folder.h"
#include "app/engine/backup/run_backup_handler.h"
#include "app/engine/backup/stale_root_check.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/bookmarks/security_scoped_url_resolver.h"
#include "app/engine/lock/backup_lock.h"
#include "app/engine/pipeline/drive_folder_pipeline.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/standard_output.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/file_mapping.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "app/services/errors/friendly_error_wrapper.h"
#include "app/services/notifications/notification_helper.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "core/reports/no_folders_report.h"
#include "core/reports/reports_store.h"
#include "core/reports/restore_access_report_formatting.h"

#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace tarnwick {

namespace {

// Falls back to the legacy vault id when no vault is active.
QString activeVault()
{
    const QString vault = VaultManager::shared().activeVaultUID();
    return vault.isEmpty() ? FileMapping::legacyVaultUID : vault;
}

// Each report gets a new UUID, the shared clock's current time and the active vault; the remaining
// fixed arguments are the same for every report built here.
BackupReport makeReport(bool success, qint64 uploaded, qint64 unchanged, qint64 failedCount,
    const QStringList& failedFiles, const QStringList& includedFolders, const QString& notes)
{
    BackupReport report(QUuid::createUuid(), Clock::shared().now(), success, uploaded, unchanged, failedCount,
        failedFiles, includedFolders, notes, false, ReportKind(ReportKind::backup), std::nullopt, std::nullopt);
    report.setVaultUID(activeVault());
    return report;
}

// Note the swapped order: this takes the skipped count first, but the marker receives the
// completed count first.
QString notesWithMarker(qint64 skippedCount, qint64 completedCount)
{
    return RestoreAccessReportFormatting::appendMarker(HeadlessFolderBackup::reportNotes, completedCount, skippedCount);
}

// A folder's path as the run reads it, with the access its bookmark grants for as long as the object lives.
class FolderAccess {
public:
    // If the bookmark resolves, its path replaces the given one, and access counts as started only
    // when the resolver says so; otherwise the plain path is used.
    explicit FolderAccess(const QString& path)
        : m_path(path)
    {
        if (const std::optional<SecurityScopedURLResolver::Resolved> resolved
            = SecurityScopedURLResolver::resolve(path, activeVault())) {
            m_path = resolved->path;
            m_resolved = true;
            m_started = resolved->started;
        }
    }
    // Stops access only when this object started it, keyed by the resolved path.
    ~FolderAccess()
    {
        if (m_started)
            FolderBookmark::stopAccessing(m_path);
    }
    // Copying is disabled so that access is stopped once, by one destructor.
    FolderAccess(const FolderAccess&) = delete;
    FolderAccess& operator=(const FolderAccess&) = delete;

    const QString& path() const { return m_path; }
    bool resolved() const { return m_resolved; }
    bool exists() const { return QFileInfo::exists(m_path); }
    bool isDirectory() const { return QFileInfo(m_path).isDir(); }

private:
    QString m_path;
    bool m_resolved = false;
    bool m_started = false;
};

// Reports the whole folder as one failed upload with the description, through the logger used for
// file results.
void failFolder(const QString& path, const QString& description)
{
    RunBackupHandler::logFileResult(UploadResult { UploadResult::Failed { QUrl::fromLocalFile(path), description } });
}

struct Totals {
    qint64 work = 0;
    qint64 workBytes = 0;
    qint64 regularFiles = 0;
};

// The folder's path when it could not be backed up at all; the files that failed inside it are in the session state.
QCoro::Task<std::optional<QString>> backUpFolder(
    HeadlessFolderBackup::Input input, QString folder, QStringList ignoredPatterns)
{
    // The analysis has already put a missing or non-folder path in the failed list, so returning
    // nullopt here keeps it from appearing twice.
    FolderAccess access(folder);
    if (!access.exists() || !access.isDirectory())
        co_return std::nullopt;
    writeStandardOutput(QStringLiteral("[RunBackupHandler] Starting backup for: ") + folder);

    std::shared_ptr<StorageDriver> driver;
    // If no driver can be obtained, no failure is logged through failFolder; only the folder's
    // path goes into the report.
    try {
        auto asking = StorageDriverManager::shared().driver(VaultManager::activeProvider());
        driver = co_await std::move(asking);
    } catch (...) {
        writeStandardOutput(
            QStringLiteral("[RunBackupHandler] Failed to get backup driver: ") + describeCurrentException());
        co_return access.path();
    }

    std::shared_ptr<TokenProvider> tokenProvider;
    try {
        auto asking = driver->tokenProvider();
        tokenProvider = co_await std::move(asking);
        // A null provider and a thrown error are both logged as a folder failure, and are then
        // handled alike below.
        if (!tokenProvider)
            failFolder(access.path(), QStringLiteral("Not authenticated"));
    } catch (...) {
        failFolder(access.path(), QStringLiteral("Failed to get token provider: ") + describeCurrentException());
    }
    if (!tokenProvider) {
        // Nothing of this folder went up: the report must not call the run a success.
        co_return access.path();
    }

    // The Drive pipeline reports each file itself, so this path returns nullopt even when files
    // inside failed; those failures reach the report through the session state.
    if (driver->providerID() == StorageProviderIdentifier::googleDrive) {
        const std::shared_ptr<DriveFolderPipeline> pipeline = DriveFolderPipeline::shared();
        auto uploading = pipeline->uploadFolder(
            QUrl::fromLocalFile(access.path()), input.rootID, tokenProvider, BackupRunSettings::maxConcurrentPerHost(),
            access.path(), [](const ProgressEvent&) {}, &RunBackupHandler::logFileResult, false, std::nullopt,
            input.sessionState, input.rootID, ignoredPatterns);
        co_await std::move(uploading);
        co_return std::nullopt;
    }

    QString folderID;
    try {
        // Other providers need the remote folder id first; if that fails, nothing was uploaded, so
        // the folder is both logged as failed and returned.
        auto resolving = RemoteBackupFolder::resolve(driver, access.path(), input.rootID, tokenProvider);
        folderID = co_await std::move(resolving);
    } catch (...) {
        failFolder(access.path(), describeCurrentException());
        co_return access.path();
    }
    DefaultBackupDriver backupDriver(driver);
    auto walking = backupDriver.processDirectory(
        access.path(), folderID, access.path(), input.rootID, ignoredPatterns, tokenProvider,
        [](const ProgressEvent&) {}, input.sessionState, folderID);
    co_await std::move(walking);
    // Once the walk finishes, the folder itself is logged as a success together with its remote
    // id.
    RunBackupHandler::logFileResult(
        UploadResult { UploadResult::Success { QUrl::fromLocalFile(access.path()), folderID } });
    co_return std::nullopt;
}

// What the analysis phase found over every selected folder.
struct RunAnalysis {
    QStringList includedFolders;
    // The report's entries for folders that could not be analysed.
    QStringList failedPaths;
    // The folders analysed, as their access resolved them.
    QStringList analysedFolders;
    Totals totals;
};

QString providerKeyOf(const HeadlessFolderBackup::Input& input)
{
    // Prefers the provider of the run's storage driver and falls back to the vault's active
    // provider; with this key, rows of another provider count as work.
    if (input.backupDriver && input.backupDriver->storageDriver())
        return input.backupDriver->storageDriver()->providerID().rawValue();
    return VaultManager::activeProvider().rawValue();
}

// One folder's work against its rows under the run's backup root, as the window's analysis counts it.
QCoro::Task<FolderChangeAnalysis> analyseOne(
    QString path, HeadlessFolderBackup::Input input, QStringList ignoredPatterns, bool expectEncrypted)
{
    // Rows are looked up under the folder's own canonical path and the run's root.
    auto analysing = FolderChangeAnalysis::analyseFolderForChanges(path, std::move(ignoredPatterns),
        FileMappingStore::canonicalPath(path), input.rootID, providerKeyOf(input), expectEncrypted);
    const FolderChangeAnalysis analysis = co_await std::move(analysing);
    co_return analysis;
}

QCoro::Task<RunAnalysis> analyseFolders(
    HeadlessFolderBackup::Input input, QStringList ignoredPatterns, bool expectEncrypted)
{
    RunAnalysis run;
    // Folders gone before the run chose them are not backed up: the report names them.
    for (const QString& folder : input.missingFolders) {
        MissingBackupFolder::log(QStringLiteral("[RunBackupHandler]"), folder);
        run.failedPaths << MissingBackupFolder::reportEntry(folder);
    }
    for (const QString& folder : input.accessibleFolders) {
        // Every accessible folder is listed as included, even if it then turns out to be missing
        // or not a folder.
        run.includedFolders << folder;
        FolderAccess access(folder);
        // An unresolved bookmark only produces a warning; the plain path is still tried.
        if (access.resolved()) {
            writeStandardOutput(QStringLiteral("[RunBackupHandler] Resolved security access for: ") + folder);
        } else {
            writeStandardOutput(QStringLiteral("[RunBackupHandler] WARNING: Could not resolve security bookmark for: ")
                + folder + QStringLiteral(" — continuing with path access (backup may still succeed)."));
        }
        if (!access.exists()) {
            writeStandardOutput(QStringLiteral("[RunBackupHandler] Path does not exist: ") + access.path()
                + QStringLiteral(" — skipping."));
            MissingBackupFolder::log(QStringLiteral("[RunBackupHandler]"), folder);
            run.failedPaths << MissingBackupFolder::reportEntry(folder);
            continue;
        }
        // A path that is not a folder goes into the report as the bare selected string, not as a
        // missing-folder entry.
        if (!access.isDirectory()) {
            writeStandardOutput(QStringLiteral("[RunBackupHandler] Path exists but is not a directory: ")
                + access.path() + QStringLiteral(" — skipping."));
            run.failedPaths << folder;
            continue;
        }
        writeStandardOutput(QStringLiteral("[RunBackupHandler] Analyzing folder: ") + folder);
        auto analysing = analyseOne(access.path(), input, ignoredPatterns, expectEncrypted);
        const FolderChangeAnalysis analysis = co_await std::move(analysing);
        writeStandardOutput(QStringLiteral("[RunBackupHandler] Analysis result for ") + folder
            + QStringLiteral(": work=") + QString::number(analysis.workCount) + QStringLiteral(", bytes=")
            + QString::number(analysis.workBytes) + QStringLiteral(", regularFiles=")
            + QString::number(analysis.regularFileCount));
        // The resolved path is what a recount later analyses, and the recount does not reopen
        // bookmark access.
        run.analysedFolders << access.path();
        run.totals.work += analysis.workCount;
        run.totals.workBytes += analysis.workBytes;
        run.totals.regularFiles += analysis.regularFileCount;
    }
    co_return run;
}

// Nothing changed locally, but a folder's remote copy may be gone: the rows under such a folder are removed and
// every analysed folder counted again, as the window does. Nothing when no folder was stale.
QCoro::Task<std::optional<Totals>> recountAfterStaleFolders(
    HeadlessFolderBackup::Input input, QStringList analysedFolders, QStringList ignoredPatterns, bool expectEncrypted)
{
    // Yields the folders whose remote copy is gone; their rows are removed, so the recount below
    // sees their files as work.
    auto checking = StaleRootCheck::removeStaleFolders(
        input.backupDriver, analysedFolders, input.rootID, FileMappingStore::shared());
    const QStringList stale = co_await std::move(checking);
    if (stale.isEmpty())
        co_return std::nullopt;
    AppLogger::log(
        QStringLiteral("[RunBackupHandler] Detected %1 stale root mapping(s); forcing re-analysis").arg(stale.size()),
        LogLevel::Warn);
    // Totals restart from zero, and every analysed folder is counted again, not only the stale
    // ones.
    Totals totals;
    for (const QString& folder : analysedFolders) {
        auto analysing = analyseOne(folder, input, ignoredPatterns, expectEncrypted);
        const FolderChangeAnalysis analysis = co_await std::move(analysing);
        totals.work += analysis.workCount;
        totals.workBytes += analysis.workBytes;
        totals.regularFiles += analysis.regularFileCount;
    }
    co_return totals;
}

void logAnalysis(const RunAnalysis& run)
{
    const Totals& totals = run.totals;
    writeStandardOutput(QStringLiteral("[RunBackupHandler] Analysis complete: totalWork=")
        + QString::number(totals.work) + QStringLiteral(", totalWorkBytes=") + QString::number(totals.workBytes)
        + QStringLiteral(", totalRegularFileCount=") + QString::number(totals.regularFiles)
        + QStringLiteral(", failedFiles=") + QString::number(run.failedPaths.size()));
    // Logged in the window's analysis format: analysisSeconds is fixed at 0.00, and path reads
    // short-circuit when there is no work.
    AppLogger::log(QStringLiteral("[BackupViewModel] Backup analysis: workCount=") + QString::number(totals.work)
            + QStringLiteral(" unchangedCandidates=") + QString::number(totals.regularFiles)
            + QStringLiteral(" workBytes=") + QString::number(totals.workBytes) + QStringLiteral(" analysisSeconds=")
            + QString::asprintf("%.2f", 0.0) + QStringLiteral(" vaultUID=") + VaultUID::shortened(activeVault())
            + QStringLiteral(" path=")
            + (totals.work == 0 ? QStringLiteral("short-circuit") : QStringLiteral("upload")),
        LogLevel::Info);
}

} // namespace

// A failed report for a run in which every folder was skipped: skippedCount failures, and zero
// completed in the marker.
BackupReport HeadlessFolderBackup::allNeedRestoreAccessReport(qint64 skippedCount, const QStringList& failedFiles)
{
    return makeReport(false, 0, 0, skippedCount, failedFiles, {}, notesWithMarker(skippedCount, 0));
}

BackupReport HeadlessFolderBackup::noFoldersReport()
{
    return NoFoldersReport::make(Clock::shared().now(), reportNotes, activeVault());
}

// One failure carrying the description, plus whatever was uploaded before the error.
BackupReport HeadlessFolderBackup::failureReport(const QString& errorDescription, qint64 uploadedCount)
{
    return makeReport(
        false, uploadedCount, 0, 1, { errorDescription }, {}, QStringLiteral("Failed: ") + errorDescription);
}

void HeadlessFolderBackup::postRestoreAccessNotice(qint64 completedCount, qint64 skippedCount)
{
    const QString body = RestoreAccessReportFormatting::summaryMessage(completedCount, skippedCount);
    // Posts nothing when the summary is empty.
    if (!body.isEmpty())
        NotificationHelper::postRestoreAccessNotification(body);
}

void HeadlessFolderBackup::postFinished()
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(BackupLock::finishedNotification));
}

QCoro::Task<void> HeadlessFolderBackup::run(Input input)
{
    // Read once, so the analysis, the recount and the upload share one pattern list and the
    // analysis and recount share one encryption flag.
    const QStringList ignoredPatterns = BackupRunSettings::ignoredPatterns();
    const bool expectEncrypted = FileMapping::currentEncryptionFlag();
    const qint64 accessibleCount = input.accessibleFolders.size();

    auto analysing = analyseFolders(input, ignoredPatterns, expectEncrypted);
    RunAnalysis analysis = co_await std::move(analysing);
    // For example, if a folder's remote copy was deleted, the analysis finds 0 work; the check
    // removes its rows, and the recount turns its 10 files into 10 items of work. Without a backup
    // driver, a zero count stands.
    if (analysis.totals.work == 0 && input.backupDriver) {
        auto recounting = recountAfterStaleFolders(input, analysis.analysedFolders, ignoredPatterns, expectEncrypted);
        const std::optional<Totals> recounted = co_await std::move(recounting);
        if (recounted)
            analysis.totals = *recounted;
    }
    logAnalysis(analysis);

    QStringList failedPaths = analysis.failedPaths;
    // With no work, nothing is uploaded: the report counts every regular file as unchanged and is
    // a success only when no folder failed.
    if (analysis.totals.work == 0) {
        ReportsStore::shared().add(
            makeReport(failedPaths.isEmpty(), 0, analysis.totals.regularFiles, failedPaths.size(), failedPaths,
                analysis.includedFolders, notesWithMarker(input.skippedCount, accessibleCount)));
        writeStandardOutput(QStringLiteral("[RunBackupHandler] All up to date. Report saved (unchanged: ")
            + QString::number(analysis.totals.regularFiles) + QStringLiteral(")."));
        if (input.skippedCount > 0)
            postRestoreAccessNotice(accessibleCount, input.skippedCount);
        postFinished();
        co_return;
    }

    writeStandardOutput(QStringLiteral("[RunBackupHandler] Found ") + QString::number(analysis.totals.work)
        + QStringLiteral(" files to upload (")
        + QLocale::c().formattedDataSize(analysis.totals.workBytes, 1, QLocale::DataSizeSIFormat)
        + QStringLiteral("). Starting upload loop..."));
    // Folders are backed up one after another, each resolving access anew; a returned path is a
    // folder that could not be backed up at all.
    for (const QString& folder : input.accessibleFolders) {
        auto backingUp = backUpFolder(input, folder, ignoredPatterns);
        const std::optional<QString> failed = co_await std::move(backingUp);
        if (failed)
            failedPaths << *failed;
    }

    // Each failed file with the reason, as the window's report gives it, so that the user sees why.
    for (const UploadSessionState::Failure& failure : input.sessionState->failures())
        failedPaths << failure.fileURL.toLocalFile() + QStringLiteral(": ")
                + FriendlyErrorWrapper::message(failure.error);
    // Uploaded and unchanged counts come from the session state, not from the analysis; success
    // requires that no folder and no file failed.
    ReportsStore::shared().add(makeReport(failedPaths.isEmpty(), input.sessionState->success(),
        input.sessionState->unchanged(), failedPaths.size(), failedPaths, analysis.includedFolders,
        notesWithMarker(input.skippedCount, accessibleCount)));
    writeStandardOutput(QStringLiteral("[RunBackupHandler] Report saved successfully."));
    AppLogger::log(QStringLiteral("[RunBackupHandler] Backup finished: uploaded=")
            + QString::number(input.sessionState->success()) + QStringLiteral(" unchanged=")
            + QString::number(input.sessionState->unchanged()) + QStringLiteral(" failed=")
            + QString::number(failedPaths.size()),
        LogLevel::Info);
    // The restore-access notice is posted only when some folders were skipped.
    if (input.skippedCount > 0)
        postRestoreAccessNotice(accessibleCount, input.skippedCount);
    postFinished();
}

} // namespace tarnwick
