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
constexpr std::chrono::milliseconds monitorInterval(500);
constexpr std::chrono::milliseconds drainInterval(150);

void log(const QString& message, LogLevel level)
{
    AppLogger::log(message, level);
}

} // namespace

BackupRun::BackupRun(QPointer<BackupViewModel> model, bool isScheduled)
    : m_model(std::move(model))
    , m_isScheduled(isScheduled)
{
}

BackupRun::~BackupRun() = default;

QCoro::Task<void> BackupRun::execute()
{
    if (!m_model)
        co_return;
    // Step 2: one snapshot decides.
    const QList<BackupItem> items = m_model->m_backupItems;
    const bool busy = m_model->m_isUploading;
    for (const BackupItem& item : items) {
        if (item.needsAccessRenewal)
            ++m_skippedForAccess;
        else
            m_eligible.append(item);
    }
    if (busy) {
        if (m_isScheduled) {
            log(QStringLiteral("[Scheduler] backup skip reason=busy"), LogLevel::Info);
        } else {
            log(tag + QStringLiteral(" Backup skipped: upload already in progress in this app"), LogLevel::Info);
            m_model->toast(QStringLiteral("Backup is already running."), false);
        }
        co_return;
    }
    // From here on a scheduled request is served, whatever the run finds; only a busy lock leaves it to the helper's
    // next check.
    const auto recordScheduledStart = [this] {
        if (m_isScheduled)
            ScheduledBackupStart::record();
    };
    if (m_eligible.isEmpty() && m_skippedForAccess > 0) {
        recordScheduledStart();
        if (m_isScheduled)
            log(QStringLiteral("[Scheduler] backup skip reason=restoreAccessRequired"), LogLevel::Info);
        else
            log(tag + QStringLiteral(" Backup skipped: all folders need Restore Access"), LogLevel::Warn);
        reportAllFoldersSkipped();
        co_return;
    }
    if (m_eligible.isEmpty() && m_isScheduled) {
        recordScheduledStart();
        log(QStringLiteral("[Scheduler] backup skip reason=noBackups"), LogLevel::Info);
        co_return;
    }
    // The lock pauses between its attempts; that wait must not stop the window.
    BackupLock* lock = &m_model->m_services.lock();
    QFuture<bool> acquiring = QtConcurrent::run([lock] { return lock->acquire(1); });
    const bool acquired = co_await acquiring;
    if (!m_model) {
        if (acquired)
            lock->release();
        co_return;
    }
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
        co_return;
    }
    m_holdsLock = true;
    recordScheduledStart();
    log(tag + QStringLiteral(" Lock acquired - starting backup run"), LogLevel::Info);
    BackupServices services = m_model->m_services;

    // Step 4.
    if (services.prepareTokensForBackup) {
        auto preparing = services.prepareTokensForBackup();
        co_await std::move(preparing);
    }
    if (!m_model) {
        releaseLock();
        co_return;
    }
    // The run's starting state is in place before the panel hears that a run uploads: a panel built on
    // isUploading must not see the last run's 100 %.
    m_model->setOverallProgress(0);
    m_model->setHasActiveUploads(true);
    m_model->resetFileState();
    m_model->setCurrentUnchangedCount(0);
    m_model->setIsAnalysing(true);
    m_model->setAnalysingCount(0);
    m_model->setIsUploading(true);

    // Steps 5 and 6.
    const QDateTime start = services.clock().now();
    m_isEncrypted = services.currentEncryptionFlag ? services.currentEncryptionFlag() : false;
    auto ensuring = ensureActiveProviderRootFolder();
    const ActiveProviderRoot root = co_await std::move(ensuring);
    m_rootID = root.rootID;
    m_providerKey = root.providerKey;
    if (!m_model) {
        releaseLock();
        co_return;
    }
    FolderChangeAnalysis::Inputs inputs;
    inputs.ignorePatterns = m_model->ignorePatterns();
    inputs.rootID = m_rootID;
    inputs.providerKey = m_providerKey;
    inputs.isEncrypted = m_isEncrypted;
    FileMappingStore* store = &services.mappings();
    const FolderChangeAnalysis::MappingLookup lookup
        = [store](const QStringList& paths, const std::optional<QString>& relativeTo,
              const std::optional<QString>& rootID) { return store->mappings(paths, relativeTo, rootID); };
    QPointer<BackupViewModel> model = m_model;
    const QList<BackupItem> eligible = m_eligible;
    QFuture<BackupFolderAnalysis> analysing = QtConcurrent::run([eligible, inputs, lookup, model] {
        return analyseBackupFolders(eligible, inputs, lookup, [model](qint64 earlier, qint64 current) {
            QMetaObject::invokeMethod(
                model.data(),
                [model, count = earlier + current] {
                    if (model)
                        model->setAnalysingCount(count);
                },
                Qt::QueuedConnection);
        });
    });
    m_analysis = co_await analysing;
    const double analysisSeconds = double(start.msecsTo(services.clock().now())) / 1000.0;
    if (!m_model) {
        releaseLock();
        co_return;
    }

    // Step 7: nothing changed locally, but a folder's remote copy may be gone.
    if (m_analysis.work == 0 && m_model->m_backupDriver) {
        auto checking
            = StaleRootCheck::removeStaleFolders(m_model->m_backupDriver, m_analysis.folders, m_rootID, *store);
        const QStringList stale = co_await std::move(checking);
        if (!stale.isEmpty() && m_model) {
            log(tag + QStringLiteral(" Detected %1 stale root mapping(s); forcing re-analysis").arg(stale.size()),
                LogLevel::Warn);
            if (!m_model) {
                releaseLock();
                co_return;
            }
            inputs.ignorePatterns = m_model->ignorePatterns();
            const QStringList folders = m_analysis.folders;
            QFuture<FolderChangeAnalysis> reanalysing = QtConcurrent::run([folders, inputs, lookup] {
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
            m_analysis.work = sums.workCount;
            m_analysis.bytes = sums.workBytes;
            m_analysis.regularFiles = sums.regularFileCount;
            log(tag
                    + QStringLiteral(" Re-analysis complete after stale mapping cleanup: files=%1, bytes=%2")
                          .arg(m_analysis.work)
                          .arg(m_analysis.bytes),
                LogLevel::Info);
        }
        if (!m_model) {
            releaseLock();
            co_return;
        }
    }

    // Steps 8 and 9.
    m_model->setIsAnalysing(false);
    if (m_analysis.work == 0) {
        m_model->setIsUploading(false);
        if (m_analysis.missingFolders.isEmpty())
            m_model->toast(QStringLiteral("All files are up to date."), true);
        else
            m_model->toast(
                QStringLiteral("Not backed up: %1 folder(s) no longer exist.").arg(m_analysis.missingFolders.size()),
                false);
    }
    log(tag
            + QStringLiteral(" Backup analysis: workCount=%1 unchangedCandidates=%2 workBytes=%3 analysisSeconds=%4 "
                             "vaultUID=%5 path=%6")
                  .arg(m_analysis.work)
                  .arg(m_analysis.regularFiles)
                  .arg(m_analysis.bytes)
                  .arg(QString::asprintf("%.2f", analysisSeconds))
                  .arg(redactedForLog(services.activeVaultUID()))
                  .arg(m_analysis.work == 0 ? QStringLiteral("short-circuit") : QStringLiteral("upload")),
        LogLevel::Info);
    if (m_analysis.unreadable > 0)
        log(QStringLiteral("[DebugUpload] %1 item(s) could not be read and were not backed up")
                .arg(m_analysis.unreadable),
            LogLevel::Warn);

    // Step 10.
    if (m_analysis.work == 0) {
        reportNothingToUpload();
        releaseLock();
        co_return;
    }

    // Step 11.
    m_session = std::make_shared<UploadSessionState>();
    log(tag
            + QStringLiteral(" Backup run started (runStateId=%1 totalBytes=%2 totalFiles=%3)")
                  .arg(quintptr(m_session.get()), 0, 16)
                  .arg(m_analysis.bytes)
                  .arg(m_analysis.work),
        LogLevel::Info);
    auto monitorStopped = std::make_shared<bool>(false);
    auto drainStopped = std::make_shared<bool>(false);
    m_coalescer = std::make_shared<UploadUICoalescer>();
    m_lastAdvanceMs = services.clock().now().toMSecsSinceEpoch();
    auto monitor = monitorProgress(monitorStopped);
    auto drain = drainCoalescedUpdates(drainStopped);
    const StorageProviderIdentifier provider = services.activeProvider();
    try {
        auto resolving = services.driverFor(provider);
        std::shared_ptr<StorageDriver> driver = co_await std::move(resolving);
        if (m_model)
            m_model->m_backupDriver = services.makeBackupDriver(driver);
    } catch (...) {
        log(QStringLiteral("[DebugUpload] Failed to resolve current storage driver: ") + describeCurrentException(),
            LogLevel::Error);
    }
    if (m_model && m_model->m_backupDriver) {
        // Step 12: one folder at a time, in list order.
        for (const QString& folder : std::as_const(m_analysis.folders)) {
            if (!m_model)
                break;
            auto uploading = uploadBackupFolder(folder);
            co_await std::move(uploading);
        }
        // Step 13.
        drainOnce();
        *monitorStopped = true;
        if (m_model)
            reportUploadOutcome();
    } else if (m_model && !m_isScheduled) {
        // Without a driver nothing can be uploaded; saying so beats a run that ends without a word.
        m_model->toast(QStringLiteral("Backup could not start: ") + provider.displayName()
                + QStringLiteral(" is not available. Check Settings > Storage Provider."),
            false);
    } else {
        log(QStringLiteral("[Scheduler] backup finished reason=noDriver"), LogLevel::Warn);
    }
    // Step 14.
    *monitorStopped = true;
    *drainStopped = true;
    co_await std::move(monitor);
    co_await std::move(drain);
    reset();
    releaseLock();
}

BackupFolderAnalysis BackupRun::analyseBackupFolders(const QList<BackupItem>& items,
    const FolderChangeAnalysis::Inputs& inputs, const FolderChangeAnalysis::MappingLookup& lookup,
    const std::function<void(qint64, qint64)>& onProgress)
{
    BackupFolderAnalysis analysis;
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
        const QString canonical = FileMappingStore::canonicalPath(resolution.path);
        FolderChangeAnalysis::Inputs forFolder = inputs;
        forFolder.relativeTo = canonical;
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
        FolderBookmark::stopAccessing(resolution.path);
    }
    return analysis;
}

QCoro::Task<ActiveProviderRoot> BackupRun::ensureActiveProviderRootFolder()
{
    BackupServices services = m_model->m_services;
    const StorageProviderIdentifier provider = services.activeProvider();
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
        root.rootID.reset();
    }
    co_return root;
}

void BackupRun::failFolder(const QString& folderPath, const QString& description, bool showStatus)
{
    m_session->recordFailure(QUrl::fromLocalFile(folderPath),
        std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::badRequest, description)), 0);
    if (showStatus)
        m_coalescer->setStatus(QStringLiteral("failed: ") + description, folderPath);
}

QCoro::Task<void> BackupRun::uploadBackupFolder(QString folderPath)
{
    if (!m_model)
        co_return;
    BackupServices services = m_model->m_services;
    if (!FolderBookmark::startAccessing(FolderBookmark::Resolution { folderPath, false, false, true, true })) {
        log(QStringLiteral("[DebugUpload] Cannot access security-scoped resource for upload: ") + folderPath,
            LogLevel::Error);
        failFolder(folderPath, QStringLiteral("Cannot access security-scoped resource"), false);
        co_return;
    }
    const QString canonical = FileMappingStore::canonicalPath(folderPath);
    const qint64 expected = m_analysis.workByFolder.value(canonical, m_analysis.work);
    auto succeeded = std::make_shared<bool>(false);
    const qint64 failuresBefore = qint64(m_session->failures().size());
    const qint64 handledBefore = m_session->success() + m_session->unchanged();
    std::shared_ptr<BackupDriver> driver = m_model->m_backupDriver;
    if (!driver) {
        log(QStringLiteral("[DebugUpload] BackupDriver not available, cannot upload"), LogLevel::Error);
        failFolder(folderPath, QStringLiteral("BackupDriver not initialized"), true);
        FolderBookmark::stopAccessing(folderPath);
        co_return;
    }
    QString rootID;
    try {
        auto ensuring = driver->ensureRootFolder();
        rootID = co_await std::move(ensuring);
    } catch (...) {
        const QString description = describeCurrentException();
        log(QStringLiteral("[DebugUpload] Failed to ensure root folder: ") + description, LogLevel::Error);
        failFolder(folderPath, description, true);
        FolderBookmark::stopAccessing(folderPath);
        co_return;
    }
    const QStringList ignorePatterns
        = m_model ? m_model->ignorePatterns() : FolderChangeAnalysis::defaultIgnorePatterns();
    std::shared_ptr<TokenProvider> tokenProvider;
    try {
        auto tokens = driver->storageDriver()->tokenProvider();
        tokenProvider = co_await std::move(tokens);
    } catch (...) {
        failFolder(folderPath, QStringLiteral("Failed to get token provider: ") + describeCurrentException(), true);
        FolderBookmark::stopAccessing(folderPath);
        co_return;
    }
    if (!tokenProvider) {
        failFolder(folderPath, QStringLiteral("Not authenticated"), true);
        FolderBookmark::stopAccessing(folderPath);
        co_return;
    }
    std::shared_ptr<UploadUICoalescer> coalescer = m_coalescer;
    std::shared_ptr<UploadSessionState> session = m_session;
    if (driver->storageDriver()->providerID() == StorageProviderIdentifier::googleDrive) {
        BackupServices::DriveFolderUpload upload;
        upload.folderPath = folderPath;
        upload.tokenProvider = tokenProvider;
        upload.maxConcurrentPerHost = services.maxConcurrentPerHost ? services.maxConcurrentPerHost() : 4;
        upload.progress = [this](const ProgressEvent& event) { handleProgressEvent(event); };
        upload.onResult = [succeeded, coalescer, session](const UploadResult& result) {
            if (const auto* success = std::get_if<UploadResult::Success>(&result.value)) {
                *succeeded = true;
                coalescer->setStatus(QStringLiteral("checkmark.circle.fill"), success->localURL.toLocalFile());
            } else if (const auto* failed = std::get_if<UploadResult::Failed>(&result.value)) {
                coalescer->setStatus(
                    QStringLiteral("failed: ") + failed->errorDescription, failed->localURL.toLocalFile());
            }
        };
        upload.expectedFiles = expected;
        upload.sessionState = session;
        upload.rootFolderID = rootID;
        upload.ignorePatterns = ignorePatterns;
        auto uploading = services.uploadDriveFolder(std::move(upload));
        co_await std::move(uploading);
    } else {
        auto walking = uploadThroughDirectoryWalk(folderPath, rootID, ignorePatterns, tokenProvider, succeeded);
        co_await std::move(walking);
    }
    // A folder whose every file failed is not backed up: no date, no "backed up" mark.
    const bool anyHandled = m_session->success() + m_session->unchanged() > handledBefore;
    const bool anyFailed = qint64(m_session->failures().size()) > failuresBefore;
    if ((*succeeded || anyHandled || !anyFailed) && !(anyFailed && !anyHandled)) {
        const QDateTime now = services.clock().now();
        auto looking = services.mappings().mappingAsync(canonical);
        const std::optional<FileMapping> row = co_await std::move(looking);
        if (m_model)
            m_model->recordLastBackup(canonical, now, row);
    }
    FolderBookmark::stopAccessing(folderPath);
}

QCoro::Task<void> BackupRun::uploadThroughDirectoryWalk(QString folderPath, QString rootID, QStringList ignorePatterns,
    std::shared_ptr<TokenProvider> tokenProvider, std::shared_ptr<bool> succeeded)
{
    BackupServices services = m_model->m_services;
    std::shared_ptr<BackupDriver> driver = m_model->m_backupDriver;
    const QFileInfo info(folderPath);
    if (!info.isDir()) {
        failFolder(folderPath, QStringLiteral("Not a directory"), true);
        co_return;
    }
    QString remoteID;
    try {
        auto resolving = services.resolveRemoteFolder(driver->storageDriver(), folderPath, rootID, tokenProvider);
        remoteID = co_await std::move(resolving);
    } catch (...) {
        failFolder(folderPath, describeCurrentException(), true);
        co_return;
    }
    BackupServices::DirectoryUpload upload;
    upload.folderPath = folderPath;
    upload.remoteFolderID = remoteID;
    upload.rootFolderID = rootID;
    upload.ignorePatterns = ignorePatterns;
    upload.tokenProvider = tokenProvider;
    upload.progress = [this](const ProgressEvent& event) { handleProgressEvent(event); };
    upload.sessionState = m_session;
    try {
        auto walking = services.processDirectory(driver, std::move(upload));
        co_await std::move(walking);
    } catch (...) {
        failFolder(folderPath, describeCurrentException(), true);
        co_return;
    }
    *succeeded = true;
    m_coalescer->setStatus(QStringLiteral("checkmark.circle.fill"), folderPath);
}

void BackupRun::handleProgressEvent(const ProgressEvent& event)
{
    std::shared_ptr<UploadUICoalescer> coalescer = m_coalescer;
    std::visit(
        [this, &coalescer](const auto& value) {
            using Event = std::decay_t<decltype(value)>;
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
        const qint64 processed = success + failures + unchanged;
        const qint64 now = services.clock().now().toMSecsSinceEpoch();
        const bool advanced = m_lastProcessed < processed;
        if (advanced)
            m_lastAdvanceMs = now;
        model->setHasActiveUploads(advanced || active > 0 || now - m_lastAdvanceMs < 2000);
        const double fraction
            = RunProgress::fraction(session->uploadedBytes(), workBytes, success + failures, workCount);
        model->setOverallProgress(std::max(model->m_overallProgress, fraction));
        const std::optional<int> band = RunProgress::milestone(fraction);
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
        const bool lastPass = *stopped;
        auto sleeping = services.sleep(drainInterval);
        if (!lastPass)
            co_await std::move(sleeping);
        if (!model)
            co_return;
        drainOnce();
        if (lastPass || *stopped)
            co_return;
    }
}

void BackupRun::drainOnce()
{
    if (!m_coalescer || !m_model)
        return;
    const UploadUICoalescer::Batch batch = m_coalescer->drain();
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
    if (!m_holdsLock)
        return;
    m_holdsLock = false;
    BackupLock* lock = m_model ? &m_model->m_services.lock() : &BackupLock::shared();
    lock->release();
}

// Outcomes.

void BackupRun::notifyRestoreAccess(qint64 completedFolders)
{
    if (m_skippedForAccess < 1 || !m_model)
        return;
    const QString text = RestoreAccessReportFormatting::summaryMessage(completedFolders, m_skippedForAccess);
    if (!text.isEmpty() && m_model->m_services.postRestoreAccessNotification)
        m_model->m_services.postRestoreAccessNotification(text);
}

void BackupRun::reportAllFoldersSkipped()
{
    BackupServices& services = m_model->m_services;
    const QString vault = services.activeVaultUID();
    QStringList paths;
    for (const QString& key : VaultManager::bookmarkKeys(vault, services.defaults())) {
        if (const auto parsed = BookmarkKey::parse(key))
            paths.append(parsed->path);
    }
    std::sort(paths.begin(), paths.end());
    const QString label = m_isScheduled ? QStringLiteral("Scheduled Backup") : QStringLiteral("Manual Backup");
    try {
        addReport(BackupReport(QUuid::createUuid(), services.clock().now(), false, 0, 0, m_skippedForAccess, paths, {},
            RestoreAccessReportFormatting::appendMarker(label, 0, m_skippedForAccess), false, ReportKind::backup,
            std::nullopt, std::nullopt));
    } catch (...) {
        // The skip is still told below.
    }
    notifyRestoreAccess(0);
    m_model->toast(QStringLiteral("Backup skipped \u2014 restore folder access in Tarnwick."), false);
}

void BackupRun::addReport(BackupReport report)
{
    BackupServices& services = m_model->m_services;
    report.setVaultUID(services.activeVaultUID());
    services.reports().add(report);
}

QStringList BackupRun::missingFolderEntries() const
{
    QStringList entries;
    for (const QString& folder : m_analysis.missingFolders)
        entries.append(MissingBackupFolder::reportEntry(folder));
    return entries;
}

void BackupRun::reportNothingToUpload()
{
    BackupServices& services = m_model->m_services;
    if (m_isScheduled)
        log(QStringLiteral("[Scheduler] backup finished reason=shortCircuit"), LogLevel::Info);
    const QStringList missing = missingFolderEntries();
    if (!m_analysis.folders.isEmpty() || !missing.isEmpty()) {
        try {
            addReport(BackupReport(QUuid::createUuid(), services.clock().now(), missing.isEmpty(), 0,
                m_analysis.regularFiles, missing.size(), missing, m_analysis.folders,
                RestoreAccessReportFormatting::appendMarker(
                    QStringLiteral("All files up to date"), 1, m_skippedForAccess),
                false, ReportKind::backup, std::nullopt, std::nullopt));
        } catch (...) {
            log(tag + QStringLiteral(" Failed to save report (all up to date): ") + describeCurrentException(),
                LogLevel::Error);
        }
    }
    notifyRestoreAccess(m_analysis.folders.size());
}

void BackupRun::reportUploadOutcome()
{
    BackupServices& services = m_model->m_services;
    const qint64 uploaded = m_session->success();
    const qint64 unchanged = m_session->unchanged();
    const std::vector<UploadSessionState::Failure> failures = m_session->failures();
    const QStringList missing = missingFolderEntries();
    const qint64 failed = qint64(failures.size()) + missing.size();
    log(tag
            + QStringLiteral(" Backup finished: uploaded=%1 unchanged=%2 failed=%3 path=upload")
                  .arg(uploaded)
                  .arg(unchanged)
                  .arg(failed),
        LogLevel::Info);
    QString summary = QStringLiteral("Backup finished \u2014 %1 uploaded").arg(uploaded);
    if (unchanged > 0)
        summary += QStringLiteral(", %1 unchanged").arg(unchanged);
    if (failed != 0)
        summary += QStringLiteral(", %1 failed").arg(failed);
    const bool somethingWorked = uploaded > 0 || unchanged > 0;
    auto flushAndAnnounce = [&services] {
        services.mappings().flush();
        NotificationCenter::defaultCenter().post(QString::fromLatin1(BackupViewModel::backupDidFinishNotification));
    };
    if (failed == 0) {
        if (m_isScheduled) {
            log(QStringLiteral("[Scheduler] backup finished: ") + summary, LogLevel::Info);
        } else {
            m_model->toast(summary, true);
            if (services.showSuccessBanner)
                services.showSuccessBanner(QStringLiteral("Backup successfully completed"));
        }
        flushAndAnnounce();
    } else if (somethingWorked) {
        if (m_isScheduled)
            log(QStringLiteral("[Scheduler] backup finished with failures: ") + summary, LogLevel::Warn);
        else
            m_model->toast(summary, true);
        flushAndAnnounce();
    } else {
        if (m_isScheduled)
            log(QStringLiteral("[Scheduler] backup finished with failures: ") + summary, LogLevel::Warn);
        else
            m_model->toast(summary, false);
    }
    notifyRestoreAccess(m_analysis.folders.size());
    m_session->logSummary();
    if (m_analysis.folders.isEmpty())
        return;
    QStringList failedFiles = missing;
    for (const UploadSessionState::Failure& failure : failures)
        failedFiles.append(QFileInfo(failure.fileURL.toLocalFile()).fileName() + QStringLiteral(": ")
            + FriendlyErrorWrapper::message(failure.error));
    const QString label = m_isScheduled ? QStringLiteral("Scheduled Backup") : QStringLiteral("Manual Backup");
    try {
        addReport(BackupReport(QUuid::createUuid(), services.clock().now(), failed == 0, uploaded, unchanged, failed,
            failedFiles, m_analysis.folders, RestoreAccessReportFormatting::appendMarker(label, 1, m_skippedForAccess),
            false, ReportKind::backup, std::nullopt, std::nullopt));
        log(tag + QStringLiteral(" Saved backup report (uploaded: %1, failed: %2)").arg(uploaded).arg(failed),
            LogLevel::Info);
        if (failed != 0)
            log(tag + QStringLiteral(" Failed files: ") + failedFiles.join(QStringLiteral(", ")), LogLevel::Warn);
    } catch (...) {
        log(tag + QStringLiteral(" Failed to save backup report: ") + describeCurrentException(), LogLevel::Error);
    }
}

// The view model's entry points.

void BackupViewModel::startBackup(bool isScheduled)
{
    AppExceptionBarrier::detach(runBackup(isScheduled), tag, QStringLiteral("backup run"));
}

void BackupViewModel::startScheduledBackupInForeground()
{
    log(QStringLiteral("[Scheduler] backup start path=foreground"), LogLevel::Info);
    startBackup(true);
}

QCoro::Task<void> BackupViewModel::runBackup(bool isScheduled)
{
    // Backup All shows the panel as soon as it asks for a run: the bar then starts from nothing, not from the last
    // run's end.
    if (!m_isUploading)
        setOverallProgress(0);
    auto run = std::make_shared<BackupRun>(QPointer<BackupViewModel>(this), isScheduled);
    auto executing = run->execute();
    co_await std::move(executing);
}

} // namespace tarnwick
