#include "app/audit/jobs/backup_audit_inventory_collector.h"

#include "app/audit/jobs/audit_error_classifier.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "app/audit/jobs/with_timeout.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/interfaces/restore_driver.h"
#include "app/services/app_logger.h"
#include "core/clock.h"

namespace tarnwick {

namespace {

QDateTime now()
{
    return Clock::shared().now();
}

} // namespace

std::shared_ptr<BackupAuditInventoryCollector> BackupAuditInventoryCollector::make(Configuration configuration)
{
    return std::shared_ptr<BackupAuditInventoryCollector>(new BackupAuditInventoryCollector(std::move(configuration)));
}

BackupAuditInventoryCollector::BackupAuditInventoryCollector(Configuration configuration)
    : m_configuration(std::move(configuration))
{
}

void BackupAuditInventoryCollector::throwIfStopped(const IsCancelled& isCancelled, const CheckBudget& checkBudget) const
{
    if (m_configuration.task.isCancelled())
        throw TaskCancellationError();
    if (isCancelled && isCancelled())
        throw BackupAuditReportGenerationError(BackupAuditReportGenerationError::Case::cancelled);
    if (checkBudget)
        checkBudget();
}

void BackupAuditInventoryCollector::giveUpFolder(
    BackupAuditJobState& state, const QString& folderID, std::exception_ptr error) const
{
    const QString description = describeException(error);
    try {
        BackupAuditJobSidecarStore::appendFailedFile(BackupAuditFailedFileRecord { folderID, description, now() },
            BackupAuditJobSidecarStore::fileIn(m_configuration.jobDir, BackupAuditJobSidecarStore::failedFilesName));
    } catch (const Error&) {
        // The counter below still marks the report as partial.
    }
    ++state.failedFileCount;
    AppLogger::log(
        QStringLiteral("[BackupAuditReport] skipped folder ") + folderID + QStringLiteral(": ") + description,
        LogLevel::Warn);
}

QCoro::Task<BackupAuditJobState> BackupAuditInventoryCollector::discoverFiles(
    BackupAuditJobState state, IsCancelled isCancelled, CheckBudget checkBudget, Checkpoint checkpoint)
{
    const std::shared_ptr<BackupAuditInventoryCollector> self = shared_from_this();
    const QString& jobDir = m_configuration.jobDir;
    state.phase = BackupAuditJobPhase::discoveringFiles;
    state.lastProgressAt = now();

    if (state.pendingFolderIDs.isEmpty() && state.completedFolderIDs.isEmpty()) {
        const std::optional<QString> rootID = co_await m_configuration.restoreDriver->findBackupRootFolderID();
        if (!rootID) {
            state.phase = BackupAuditJobPhase::failed;
            throw makeTarnwickError(TarnwickErrorCode::unauthorized,
                QStringLiteral("Storage provider not connected or backup root not found."));
        }
        state.pendingFolderIDs = { *rootID };
    }

    QDateTime checkpointTime = state.lastCheckpointAt.value_or(now());
    QSet<QString> known;
    if (state.usesLegacyLayout()) {
        for (const BackupAuditDiscoveredFile& file : std::as_const(state.discoveredFiles))
            known.insert(file.remoteFileID);
    } else {
        known = BackupAuditJobSidecarStore::readDiscoveredFileIDs(jobDir);
    }
    QSet<QString> completedFolders(state.completedFolderIDs.begin(), state.completedFolderIDs.end());
    int runningCount = state.discoveredFileCount;
    int countAtCheckpoint = runningCount;
    int foldersSinceCheckpoint = 0;
    const QString discoveredURL
        = BackupAuditJobSidecarStore::fileIn(jobDir, BackupAuditJobSidecarStore::discoveredFilesName);
    const QString foldersDoneURL
        = BackupAuditJobSidecarStore::fileIn(jobDir, BackupAuditJobSidecarStore::foldersDoneName);

    while (!state.pendingFolderIDs.isEmpty()) {
        throwIfStopped(isCancelled, checkBudget);
        const QString folderID = state.pendingFolderIDs.first();
        if (completedFolders.contains(folderID)) {
            state.pendingFolderIDs.removeFirst();
            continue;
        }

        QList<CloudItem> items;
        std::exception_ptr listingError;
        try {
            const std::shared_ptr<RestoreDriver> driver = m_configuration.restoreDriver;
            std::function<QCoro::Task<QList<CloudItem>>()> listing
                = [driver, folderID] { return driver->listChildren(folderID); };
            QCoro::Task<QList<CloudItem>> limited
                = withTimeout<QList<CloudItem>>(m_configuration.requestTimeout, m_configuration.task, listing);
            items = co_await std::move(limited);
        } catch (...) {
            listingError = std::current_exception();
        }
        if (listingError) {
            // A folder the provider refuses for good would stop the walk at every resume: give it up instead. The
            // backup root itself (the first folder of a walk) cannot be given up; without it there is no inventory.
            const bool isRoot = state.completedFolderIDs.isEmpty();
            if (isRoot || !AuditErrorClassifier::isPermanentProviderAnswer(listingError))
                std::rethrow_exception(listingError);
            giveUpFolder(state, folderID, listingError);
        }
        state.pendingFolderIDs.removeFirst();

        for (const CloudItem& item : std::as_const(items)) {
            if (item.isFolder) {
                if (!completedFolders.contains(item.id))
                    state.pendingFolderIDs.append(item.id);
                continue;
            }
            if (known.contains(item.id))
                continue;
            known.insert(item.id);
            QCoro::Task<std::optional<FileMapping>> lookup = m_configuration.mappingLookup(item.id);
            const std::optional<FileMapping> mapping = co_await std::move(lookup);
            const std::optional<QString> mappedPath
                = mapping ? std::optional<QString>(mapping->canonicalPath) : std::nullopt;
            const BackupAuditDiscoveredFile file { item.id, item.name,
                BackupAuditBookmarkCatalog::bookmarkName(item.name, mappedPath, m_configuration.bookmarkEntries) };
            if (state.usesLegacyLayout())
                state.discoveredFiles.append(file);
            else
                BackupAuditJobSidecarStore::appendDiscoveredFile(file, discoveredURL);
            state.discoveredFileCount = ++runningCount;
        }

        state.completedFolderIDs.append(folderID);
        completedFolders.insert(folderID);
        try {
            BackupAuditJobSidecarStore::appendLine(folderID + u'\n', foldersDoneURL);
        } catch (const Error&) {
            // A journal only; resuming relies on the folder lists of the state.
        }
        state.lastProgressAt = now();

        const int newFiles = runningCount - countAtCheckpoint;
        const qint64 elapsed = checkpointTime.secsTo(now());
        if (foldersSinceCheckpoint >= checkpointFolderCount - 1 || newFiles >= checkpointFileCount
            || elapsed >= checkpointSeconds) {
            if (checkpoint)
                checkpoint(state);
            checkpointTime = now();
            countAtCheckpoint = runningCount;
            foldersSinceCheckpoint = 0;
        } else {
            ++foldersSinceCheckpoint;
        }
    }
    co_return state;
}

} // namespace tarnwick
