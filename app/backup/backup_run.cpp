/*
 * Runs one backup from request to finish: BackupRun snapshots the view model's folder list, takes
 * the backup lock off the main thread, analyses the folders on a worker thread, then uploads them
 * one at a time while two loops publish progress. The window can go away during any await, so each
 * step after one checks the QPointer to the model first. The lock taken in takeLock is given back
 * in releaseLock once the steps end, whether they finish or stop early. Progress events feed a
 * coalescer whose batches reach the model every 150 ms, and a 500 ms monitor reads the session's
 * counters. BackupViewModel's entry points make a new BackupRun for each request, kept by the
 * runBackup coroutine until it ends.
 */
#include "app/backup/backup_run.h"

#include "app/backup/backup_log_text.h"
#include "app/backup/backup_view_model.h"
#include "app/backup/run_progress.h"
#include "app/backup/upload_ui_coalescer.h"
#include "app/engine/backup/missing_backup_folder.h"
#include "app/engine/backup/scheduled_backup_start.h"
#include "app/engine/backup/stale_root_check.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/engine/lock/backup_lock.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/upload_result.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "app/services/errors/friendly_error_wrapper.h"
#include "app/services/messages/global_message_manager.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/backup_report.h"
#include "core/reports/reports_store.h"
#include "core/reports/restore_access_report_formatting.h"

#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BackupViewModel]");
// Each tick of monitorProgress waits this long before it reads the session's counters.
constexpr std::chrono::milliseconds monitorInterval(500);
// Pause between drains of the coalescer, so file statuses and progress reach the model in batches
// rather than one call per event.
constexpr std::chrono::milliseconds drainInterval(150);

void log(const QString& message, LogLevel level)
{
    AppLogger::log(message, level);
}

} // namespace

// The services are copied from the model once, here; without a model they are default-built, and
// execute then ends at its first check.
BackupRun::BackupRun(QPointer<BackupViewModel> model, bool isScheduled)
    : m_model(std::move(model))
    , m_services(m_model ? m_model->m_services : BackupServices())
    , m_isScheduled(isScheduled)
{
}

BackupRun::~BackupRun() = default;

QCoro::Task<void> BackupRun::execute()
{
    // decideToRun fills m_eligible, which analyseFolders later hands to the worker thread; a false
    // answer ends the run before any lock is taken.
    if (!m_model || !decideToRun())
        co_return;
    auto locking = takeLock();
    if (!co_await std::move(locking))
        co_return;
    auto running = runHoldingLock();
    co_await std::move(running);
    // Reached whether the steps finished or returned early because the model went away, so a lock
    // taken is always given back.
    releaseLock();
}

QCoro::Task<void> BackupRun::runHoldingLock()
{
    auto preparing = prepareTokens();
    co_await std::move(preparing);
    // The view model can be destroyed during any await, so every step after one first checks the
    // QPointer and the run stops quietly when it is gone.
    if (!m_model)
        co_return;
    showRunStarting();
    auto checking = checkRoot();
    co_await std::move(checking);
    if (!m_model)
        co_return;
    auto analysing = analyseFolders();
    co_await std::move(analysing);
    if (!m_model)
        co_return;
    auto reanalysing = reanalyseIfRemoteFoldersVanished();
    co_await std::move(reanalysing);
    if (!m_model)
        co_return;
    announceAnalysis();
    // announceAnalysis has already ended the uploading state and shown the toast for this case, so
    // reset is not called on this path.
    if (m_analysis.work == 0) {
        reportNothingToUpload();
        co_return;
    }
    auto uploading = uploadFolders();
    co_await std::move(uploading);
    // Runs only after uploadFolders has stopped both loops, so neither loop sees the cleared
    // state.
    reset();
}

// One snapshot of the list decides; false when the run ends here (busy, nothing it may back up).
bool BackupRun::decideToRun()
{
    const QList<BackupItem> items = m_model->m_backupItems;
    const bool busy = m_model->m_isUploading;
    for (const BackupItem& item : items) {
        // Folders needing Restore Access are only counted; a list of 3 folders with 1 needing
        // access gives 2 eligible folders and a skip count of 1.
        if (item.needsAccessRenewal)
            ++m_skippedForAccess;
        else
            m_eligible.append(item);
    }
    // A busy model returns before recordScheduledStart, so a scheduled request skipped here is not
    // recorded as served.
    if (busy) {
        if (m_isScheduled) {
            log(QStringLiteral("[Scheduler] backup skip reason=busy"), LogLevel::Info);
        } else {
            log(tag + QStringLiteral(" Backup skipped: upload already in progress in this app"), LogLevel::Info);
            m_model->toast(QStringLiteral("Backup is already running."), false);
        }
        return false;
    }
    // True only when every listed folder needs access; an empty list with no skips falls through
    // to the next check.
    if (m_eligible.isEmpty() && m_skippedForAccess > 0) {
        recordScheduledStart();
        if (m_isScheduled)
            log(QStringLiteral("[Scheduler] backup skip reason=restoreAccessRequired"), LogLevel::Info);
        else
            log(tag + QStringLiteral(" Backup skipped: all folders need Restore Access"), LogLevel::Warn);
        reportAllFoldersSkipped();
        return false;
    }
    if (m_eligible.isEmpty() && m_isScheduled) {
        recordScheduledStart();
        log(QStringLiteral("[Scheduler] backup skip reason=noBackups"), LogLevel::Info);
        reportNoFolders();
        return false;
    }
    // A manual run with an empty list passes here and goes on to lock and analyse; with no folders
    // the analysis counts no work and reports everything up to date.
    return true;
}

// Once past the busy check a scheduled request is served, whatever the run finds; only a busy lock leaves it to the
// helper's next check.
void BackupRun::recordScheduledStart() const
{
    if (m_isScheduled)
        ScheduledBackupStart::record();
}

QCoro::Task<bool> BackupRun::takeLock()
{
    // The lock pauses between its attempts; that wait must not stop the window.
    BackupLock* lock = &m_services.lock();
    QFuture<bool> acquiring = QtConcurrent::run([lock] { return lock->acquire(1); });
    const bool acquired = co_await acquiring;
    // The window may have closed during the wait; a lock taken for no one is released at once so
    // later runs can get it.
    if (!m_model) {
        if (acquired)
            lock->release();
        co_return false;
    }
    // A manual request is told to quit the other windows or the helper; a scheduled one only logs
    // busy.
    if (!acquired) {
        if (m_isScheduled) {
            log(QStringLiteral("[Scheduler] backup skip reason=busy"), LogLevel::Info);
        } else {
            log(tag + QStringLiteral(" Failed to acquire lock - backup already running"), LogLevel::Warn);
            m_model->toast(
                QStringLiteral(
                    "Backup is already running. Quit Tarnwick Helper or any other Tarnwick window and try again."),
                false);
        }
        co_return false;
    }
    // Set before anything else can fail, so releaseLock knows there is a lock to give back;
    // recording here marks a scheduled request as served.
    m_holdsLock = true;
    recordScheduledStart();
    log(tag + QStringLiteral(" Lock acquired - starting backup run"), LogLevel::Info);
    co_return true;
}

QCoro::Task<void> BackupRun::prepareTokens()
{
    // The token preparation hook is optional; without it the run goes straight on.
    if (m_services.prepareTokensForBackup) {
        auto preparing = m_services.prepareTokensForBackup();
        co_await std::move(preparing);
    }
}

void BackupRun::showRunStarting()
{
    // The run's starting state is in place before the panel hears that a run uploads: a panel built on
    // isUploading must not see the last run's 100 %.
    m_model->setOverallProgress(0);
    m_model->setHasActiveUploads(true);
    m_model->resetFileState();
    m_model->setCurrentUnchangedCount(0);
    m_model->setIsAnalysing(true);
    m_model->setAnalysingCount(0);
    m_model->setIsUploading(true);
}

// The backup root of the active provider, made when missing; the analysis compares against its rows.
QCoro::Task<void> BackupRun::checkRoot()
{
    // The analysis clock starts here, so analysisSeconds also counts the time spent finding or
    // creating the remote root.
    m_analysisStarted = m_services.clock().now();
    // Without an encryption flag function the run counts as not encrypted.
    m_isEncrypted = m_services.currentEncryptionFlag ? m_services.currentEncryptionFlag() : false;
    auto ensuring = ensureActiveProviderRootFolder();
    const ActiveProviderRoot root = co_await std::move(ensuring);
    // rootID stays empty when no backup driver could be made or verifying the root threw; the
    // analysis then runs without a root id.
    m_rootID = root.rootID;
    m_providerKey = root.providerKey;
}

QCoro::Task<void> BackupRun::analyseFolders()
{
    // The inputs and the lookup are kept in members because reanalyseIfRemoteFoldersVanished
    // reuses them for its second pass.
    m_analysisInputs.ignorePatterns = m_model->ignorePatterns();
    m_analysisInputs.rootID = m_rootID;
    m_analysisInputs.providerKey = m_providerKey;
    m_analysisInputs.isEncrypted = m_isEncrypted;
    FileMappingStore* store = &m_services.mappings();
    // The lookup reaches the mapping store through its address, which is copied into each worker
    // closure below and into the re-analysis.
    m_lookup = [store](const QStringList& paths, const std::optional<QString>& relativeTo,
                   const std::optional<QString>& rootID) { return store->mappings(paths, relativeTo, rootID); };
    QPointer<BackupViewModel> model = m_model;
    // The folder list, inputs and lookup are captured by copy, so the worker never reads the run's
    // members while the coroutine waits.
    QFuture<BackupFolderAnalysis> analysing
        = QtConcurrent::run([eligible = m_eligible, inputs = m_analysisInputs, lookup = m_lookup, model] {
              return analyseBackupFolders(eligible, inputs, lookup, [model](qint64 earlier, qint64 current) {
                  // Progress arrives on the worker thread and is posted to the model's thread; the
                  // count adds this folder's work to that of earlier folders, so 40 found in the
                  // first folder and 15 so far in the second shows 55.
                  QMetaObject::invokeMethod(
                      model.data(),
                      [model, count = earlier + current] {
                          // The model can be destroyed before the queued call runs, so the
                          // QPointer is checked again there.
                          if (model)
                              model->setAnalysingCount(count);
                      },
                      Qt::QueuedConnection);
              });
          });
    m_analysis = co_await analysing;
    // Milliseconds become seconds: 1500 ms since checkRoot began gives 1.5, logged later as
    // "1.50".
    m_analysisSeconds = double(m_analysisStarted.msecsTo(m_services.clock().now())) / 1000.0;
}

// Nothing changed locally, but a folder's remote copy may be gone: its rows are dropped and the folders counted again.
QCoro::Task<void> BackupRun::reanalyseIfRemoteFoldersVanished()
{
    // Only a run that found nothing to upload checks the remote folders, and only when the model
    // already holds a backup driver.
    if (m_analysis.work != 0 || !m_model->m_backupDriver)
        co_return;
    auto checking = StaleRootCheck::removeStaleFolders(
        m_model->m_backupDriver, m_analysis.folders, m_rootID, m_services.mappings());
    const QStringList stale = co_await std::move(checking);
    // With no stale folder the first analysis stands and work stays 0.
    if (stale.isEmpty() || !m_model)
        co_return;
    log(tag + QStringLiteral(" Detected %1 stale root mapping(s); forcing re-analysis").arg(stale.size()),
        LogLevel::Warn);
    // Ignore patterns are read again, so a change made during the stale check applies to the
    // second pass.
    m_analysisInputs.ignorePatterns = m_model->ignorePatterns();
    QFuture<FolderChangeAnalysis> reanalysing
        = QtConcurrent::run([folders = m_analysis.folders, inputs = m_analysisInputs, lookup = m_lookup] {
              FolderChangeAnalysis total;
              for (const QString& folder : folders) {
                  FolderChangeAnalysis::Inputs forFolder = inputs;
                  forFolder.relativeTo = FileMappingStore::canonicalPath(folder);
                  const FolderChangeAnalysis one = FolderChangeAnalysis::analyse(folder, forFolder, lookup);
                  total.workCount += one.workCount;
                  total.workBytes += one.workBytes;
                  total.regularFileCount += one.regularFileCount;
              }
              return total;
          });
    const FolderChangeAnalysis sums = co_await reanalysing;
    // Only the work, bytes and regular file totals are replaced; the unreadable count, missing
    // folders and per-folder work keep the first analysis's values.
    m_analysis.work = sums.workCount;
    m_analysis.bytes = sums.workBytes;
    m_analysis.regularFiles = sums.regularFileCount;
    log(tag
            + QStringLiteral(" Re-analysis complete after stale mapping cleanup: files=%1, bytes=%2")
                  .arg(m_analysis.work)
                  .arg(m_analysis.bytes),
        LogLevel::Info);
}

void BackupRun::announceAnalysis()
{
    m_model->setIsAnalysing(false);
    // With no work the run ends here: uploading stops, and missing folders take the place of the
    // up-to-date message in the toast.
    if (m_analysis.work == 0) {
        m_model->setIsUploading(false);
        if (m_analysis.missingFolders.isEmpty())
            m_model->toast(QStringLiteral("All files are up to date."), true);
        else
            m_model->toast(
                QStringLiteral("Not backed up: %1 folder(s) no longer exist.").arg(m_analysis.missingFolders.size()),
                false);
    }
    // The path field tells the two outcomes apart in the log, and the vault id is shortened by
    // redactedForLog.
    log(tag
            + QStringLiteral(" Backup analysis: workCount=%1 unchangedCandidates=%2 workBytes=%3 analysisSeconds=%4 "
                             "vaultUID=%5 path=%6")
                  .arg(m_analysis.work)
                  .arg(m_analysis.regularFiles)
                  .arg(m_analysis.bytes)
                  .arg(QString::asprintf("%.2f", m_analysisSeconds))
                  .arg(redactedForLog(m_services.activeVaultUID()))
                  .arg(m_analysis.work == 0 ? QStringLiteral("short-circuit") : QStringLiteral("upload")),
        LogLevel::Info);
    if (m_analysis.unreadable > 0)
        log(QStringLiteral("[DebugUpload] %1 item(s) could not be read and were not backed up")
                .arg(m_analysis.unreadable),
            LogLevel::Warn);
}

// The folders go up one at a time, in list order, while the progress monitor and the coalesced status updates run
// beside them; both have ended when this does.
QCoro::Task<void> BackupRun::uploadFolders()
{
    // A new session and coalescer for each run, so counters and pending updates from an earlier
    // run never reach this one.
    startUploadSession();
    // The shared flags let this coroutine stop the two loops, which read them on each pass.
    auto monitorStopped = std::make_shared<bool>(false);
    auto drainStopped = std::make_shared<bool>(false);
    auto monitor = monitorProgress(monitorStopped);
    auto drain = drainCoalescedUpdates(drainStopped);
    const StorageProviderIdentifier provider = m_services.activeProvider();
    auto resolving = resolveBackupDriver(provider);
    co_await std::move(resolving);
    if (m_model && m_model->m_backupDriver) {
        auto uploading = uploadEachFolder();
        co_await std::move(uploading);
        // One last drain hands the final statuses to the model, and the monitor is told to stop
        // before the outcome is reported; it leaves after the tick it is sleeping in.
        drainOnce();
        *monitorStopped = true;
        if (m_model)
            reportUploadOutcome();
    } else {
        // Reached when the model holds no driver after resolving, or is gone; the flags set below
        // still stop both loops.
        reportNoDriver(provider);
    }
    *monitorStopped = true;
    *drainStopped = true;
    // Both loops are awaited so that neither touches the model or the session after the run resets
    // them.
    co_await std::move(monitor);
    co_await std::move(drain);
}

void BackupRun::startUploadSession()
{
    m_session = std::make_shared<UploadSessionState>();
    // runStateId is the session object's address in hex, an id for this run's log lines.
    log(tag
            + QStringLiteral(" Backup run started (runStateId=%1 totalBytes=%2 totalFiles=%3)")
                  .arg(quintptr(m_session.get()), 0, 16)
                  .arg(m_analysis.bytes)
                  .arg(m_analysis.work),
        LogLevel::Info);
    m_coalescer = std::make_shared<UploadUICoalescer>();
    // Starting the advance clock now makes the first 2000 ms count as active uploads even before
    // any file finishes.
    m_lastAdvanceMs = m_services.clock().now().toMSecsSinceEpoch();
}

QCoro::Task<void> BackupRun::resolveBackupDriver(StorageProviderIdentifier provider)
{
    // Any failure is logged and leaves the model's driver as it was; uploadFolders then decides
    // from whatever driver the model holds.
    try {
        auto resolving = m_services.driverFor(provider);
        std::shared_ptr<StorageDriver> driver = co_await std::move(resolving);
        // An empty driver from makeBackupDriver leads uploadFolders to reportNoDriver.
        if (m_model)
            m_model->m_backupDriver = m_services.makeBackupDriver(driver);
    } catch (...) {
        log(QStringLiteral("[DebugUpload] Failed to resolve current storage driver: ") + describeCurrentException(),
            LogLevel::Error);
    }
}

QCoro::Task<void> BackupRun::uploadEachFolder()
{
    // Folders go up in the order the analysis kept them, and a model that disappears between
    // folders stops the rest; std::as_const keeps the loop from detaching the list.
    for (const QString& folder : std::as_const(m_analysis.folders)) {
        if (!m_model)
            break;
        auto uploading = uploadBackupFolder(folder);
        co_await std::move(uploading);
    }
}

void BackupRun::reportNoDriver(const StorageProviderIdentifier& provider)
{
    // A manual run with a live model gets a toast; a scheduled run, or one whose model is gone,
    // only gets the scheduler log line.
    if (m_model && !m_isScheduled) {
        // Without a driver nothing can be uploaded; saying so beats a run that ends without a word.
        m_model->toast(QStringLiteral("Backup could not start: ") + provider.displayName()
                + QStringLiteral(" is not available. Check Settings > Storage Provider."),
            false);
    } else {
        log(QStringLiteral("[Scheduler] backup finished reason=noDriver"), LogLevel::Warn);
    }
}

BackupFolderAnalysis BackupRun::analyseBackupFolders(const QList<BackupItem>& items,
    const FolderChangeAnalysis::Inputs& inputs, const FolderChangeAnalysis::MappingLookup& lookup,
    const std::function<void(qint64, qint64)>& onProgress)
{
    BackupFolderAnalysis analysis;
    // A folder is skipped when it needs Restore Access, its bookmark fails to resolve, it is
    // missing or not a folder, or its security scope cannot start; only the missing case goes into
    // missingFolders.
    for (const BackupItem& item : items) {
        if (item.needsAccessRenewal) {
            log(QStringLiteral("[DebugUpload] skipping folder needing Restore Access: ") + item.path, LogLevel::Warn);
            continue;
        }
        FolderBookmark::Resolution resolution;
        try {
            resolution = FolderBookmark::resolve(item.bookmarkData);
        } catch (...) {
            log(QStringLiteral("[DebugUpload] Error resolving bookmark: ") + describeCurrentException(),
                LogLevel::Error);
            continue;
        }
        const QFileInfo info(resolution.path);
        if (!info.exists() || !info.isDir()) {
            log(QStringLiteral("[DebugUpload] folder missing at path: ") + resolution.path
                    + QStringLiteral(" \u2014 skipping"),
                LogLevel::Warn);
            analysis.missingFolders.append(resolution.path);
            continue;
        }
        if (!FolderBookmark::startAccessing(resolution)) {
            log(QStringLiteral("[DebugUpload] failed to start security scope for ") + resolution.path
                    + QStringLiteral(" \u2014 skipping"),
                LogLevel::Error);
            continue;
        }
        // Rows are matched relative to the canonical path, which also keys workByFolder, while
        // folders keeps the resolved path for the upload and the re-analysis.
        const QString canonical = FileMappingStore::canonicalPath(resolution.path);
        FolderChangeAnalysis::Inputs forFolder = inputs;
        forFolder.relativeTo = canonical;
        // earlier is the work counted in folders before this one, so the progress passed to
        // onProgress stays cumulative across folders.
        const qint64 earlier = analysis.work;
        const FolderChangeAnalysis summary
            = FolderChangeAnalysis::analyse(resolution.path, forFolder, lookup, [&onProgress, earlier](qint64 current) {
                  if (onProgress)
                      onProgress(earlier, current);
              });
        if (summary.unreadableCount > 0)
            log(QStringLiteral("[DebugUpload] %1 unreadable item(s) in %2 were not analysed")
                    .arg(summary.unreadableCount)
                    .arg(resolution.path),
                LogLevel::Warn);
        analysis.work += summary.workCount;
        analysis.bytes += summary.workBytes;
        analysis.regularFiles += summary.regularFileCount;
        analysis.unreadable += summary.unreadableCount;
        analysis.workByFolder.insert(canonical, summary.workCount);
        analysis.folders.append(resolution.path);
        // The security scope is held only while this folder is analysed.
        FolderBookmark::stopAccessing(resolution.path);
    }
    return analysis;
}

QCoro::Task<ActiveProviderRoot> BackupRun::ensureActiveProviderRootFolder()
{
    // The model is read before the first await, so the caller must have checked that it is alive.
    BackupServices services = m_model->m_services;
    const StorageProviderIdentifier provider = services.activeProvider();
    // The provider key is filled in even when no root id can be found.
    ActiveProviderRoot root { std::nullopt, provider.rawValue() };
    try {
        auto resolving = services.driverFor(provider);
        std::shared_ptr<StorageDriver> driver = co_await std::move(resolving);
        std::shared_ptr<BackupDriver> backup = services.makeBackupDriver(driver);
        if (!backup)
            co_return root;
        auto ensuring = StaleRootCheck::verifiedRoot(backup, services.mappings());
        root.rootID = co_await std::move(ensuring);
    } catch (...) {
        // Any failure, from the driver or from verifying the root, leaves the run without a root
        // id instead of ending it.
        root.rootID.reset();
    }
    co_return root;
}

void BackupRun::handleProgressEvent(const ProgressEvent& event)
{
    // A local copy keeps the coalescer alive for this event even if the run replaces m_coalescer.
    std::shared_ptr<UploadUICoalescer> coalescer = m_coalescer;
    std::visit(
        [this, &coalescer](const auto& value) {
            using Event = std::decay_t<decltype(value)>;
            // Start times are set through a queued call on the model's thread, with the model
            // checked again there; status and progress go to the coalescer for the next drain.
            if constexpr (std::is_same_v<Event, ProgressEvent::FileStarted>) {
                const QString path = value.file.toLocalFile();
                QPointer<BackupViewModel> model = m_model;
                QMetaObject::invokeMethod(
                    model.data(),
                    [model, path] {
                        if (model)
                            model->setFileStartTime(path, model->m_services.clock().now());
                    },
                    Qt::QueuedConnection);
                coalescer->setStatus(QStringLiteral("starting"), path);
                coalescer->setProgress(0.0, path);
            } else if constexpr (std::is_same_v<Event, ProgressEvent::FileProgress>) {
                const QString path = value.file.toLocalFile();
                coalescer->setProgress(value.fraction, path);
                coalescer->setStatus(RunProgress::percentText(value.fraction), path);
            } else if constexpr (std::is_same_v<Event, ProgressEvent::FileSucceeded>) {
                const QString path = value.file.toLocalFile();
                coalescer->setStatus(QStringLiteral("checkmark.circle.fill"), path);
                coalescer->setProgress(1.0, path);
            } else if constexpr (std::is_same_v<Event, ProgressEvent::FileFailed>) {
                // A failure changes only the status: "retry 503" for a positive HTTP status,
                // "retry attempt" when there is none or it is 0 or less; progress stays where it
                // was.
                coalescer->setStatus(QStringLiteral("retry ")
                        + (value.httpStatus && *value.httpStatus > 0 ? QString::number(*value.httpStatus)
                                                                     : QStringLiteral("attempt")),
                    value.file.toLocalFile());
            }
        },
        event.value);
}

QCoro::Task<void> BackupRun::monitorProgress(std::shared_ptr<bool> stopped)
{
    QPointer<BackupViewModel> model = m_model;
    std::shared_ptr<UploadSessionState> session = m_session;
    // The services, session and totals are fixed when the loop starts, so every tick measures
    // against this run's analysis.
    BackupServices services = model->m_services;
    const qint64 workBytes = m_analysis.bytes;
    const qint64 workCount = m_analysis.work;
    while (!*stopped) {
        auto sleeping = services.sleep(monitorInterval);
        co_await std::move(sleeping);
        if (!model)
            co_return;
        const qint64 success = session->success();
        const qint64 failures = qint64(session->failures().size());
        const qint64 unchanged = session->unchanged();
        model->setCurrentUnchangedCount(unchanged);
        const qint64 active = session->fileProgress().size();
        // Files count as processed whether they uploaded, failed or were unchanged.
        const qint64 processed = success + failures + unchanged;
        const qint64 now = services.clock().now().toMSecsSinceEpoch();
        const bool advanced = m_lastProcessed < processed;
        if (advanced)
            m_lastAdvanceMs = now;
        // Uploads count as active while the count advanced this tick, a file is in flight, or for
        // 2000 ms after the last advance: with that at 10,000 ms and nothing in flight, 11,500
        // stays active and 12,000 does not.
        model->setHasActiveUploads(advanced || active > 0 || now - m_lastAdvanceMs < 2000);
        // Unchanged files are left out of the file count handed to the fraction.
        const double fraction
            = RunProgress::fraction(session->uploadedBytes(), workBytes, success + failures, workCount);
        // Taking the maximum keeps the bar from moving backwards.
        model->setOverallProgress(std::max(model->m_overallProgress, fraction));
        const std::optional<int> band = RunProgress::milestone(fraction);
        // Each band is logged at most once, and only when it is higher than the last one logged.
        if (band && (!m_highestMilestone || *band > *m_highestMilestone)) {
            log(tag + QStringLiteral(" Overall progress: %1%").arg(*band), LogLevel::Info);
            m_highestMilestone = band;
        }
        m_lastProcessed = processed;
    }
}

QCoro::Task<void> BackupRun::drainCoalescedUpdates(std::shared_ptr<bool> stopped)
{
    QPointer<BackupViewModel> model = m_model;
    BackupServices services = model->m_services;
    while (true) {
        // The flag is read before sleeping: once it is set, the loop skips the wait, drains one
        // last time and ends.
        const bool lastPass = *stopped;
        auto sleeping = services.sleep(drainInterval);
        if (!lastPass)
            co_await std::move(sleeping);
        if (!model)
            co_return;
        drainOnce();
        // A stop set during the sleep ends the loop after this drain, without another pass.
        if (lastPass || *stopped)
            co_return;
    }
}

void BackupRun::drainOnce()
{
    // Before startUploadSession there is no coalescer, and a closed window has no model to update.
    if (!m_coalescer || !m_model)
        return;
    const UploadUICoalescer::Batch batch = m_coalescer->drain();
    // An empty batch leaves the model untouched.
    if (!batch.isEmpty())
        m_model->applyCoalescedUpdates(batch.status, batch.progress);
}

void BackupRun::reset()
{
    if (!m_model)
        return;
    m_model->setIsUploading(false);
    m_model->resetFileState();
    m_model->setHasActiveUploads(false);
    m_model->setCurrentUnchangedCount(0);
}

void BackupRun::releaseLock()
{
    // A second call, or a call after the lock was never taken, does nothing.
    if (!m_holdsLock)
        return;
    m_holdsLock = false;
    // Without the model, the process-wide lock is released instead of the one in the model's
    // services.
    BackupLock* lock = m_model ? &m_model->m_services.lock() : &BackupLock::shared();
    lock->release();
}

// The view model's entry points.

void BackupViewModel::startBackup(bool isScheduled)
{
    // The run is detached and handed to AppExceptionBarrier under the view model's log tag; the
    // caller does not wait for it.
    AppExceptionBarrier::detach(runBackup(isScheduled), tag, QStringLiteral("backup run"));
}

void BackupViewModel::startScheduledBackupInForeground()
{
    // Before the folder list is loaded (the window still starting, or nothing connected yet) a request would find no
    // folders: it waits for the list, unrecorded, and runs once the list is in. Several requests meanwhile make one.
    if (m_isLoadingBookmarks) {
        // Only the first waiting request is logged; later ones set the same flag.
        if (!m_scheduledRunWaits)
            log(QStringLiteral("[Scheduler] backup waits reason=foldersNotLoaded"), LogLevel::Info);
        m_scheduledRunWaits = true;
        return;
    }
    log(QStringLiteral("[Scheduler] backup start path=foreground"), LogLevel::Info);
    startBackup(true);
}

// While a run is uploading the bar keeps that run's progress, and decideToRun then turns the new
// request away as busy.
QCoro::Task<void> BackupViewModel::runBackup(bool isScheduled)
{
    // Backup All shows the panel as soon as it asks for a run: the bar then starts from nothing, not from the last
    // run's end.
    if (!m_isUploading)
        setOverallProgress(0);
    // The run lives in this coroutine frame, so it lasts until execute finishes.
    auto run = std::make_shared<BackupRun>(QPointer<BackupViewModel>(this), isScheduled);
    auto executing = run->execute();
    co_await std::move(executing);
}

} // namespace tarnwick
