#include "app/audit/jobs/backup_audit_inventory_collector.h"

#include "app/audit/jobs/audit_error_classifier.h"
#include "app/audit/jobs/audit_job_writer.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "app/audit/jobs/with_timeout.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/interfaces/restore_driver.h"
#include "app/services/app_logger.h"
#include "core/clock.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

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
    , m_writer(
          m_configuration.writer ? m_configuration.writer : std::make_shared<AuditJobWriter>(m_configuration.jobDir))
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
    m_writer->appendFailedFile(BackupAuditFailedFileRecord { folderID, description, now() });
    ++state.failedFileCount;
    AppLogger::log(
        QStringLiteral("[BackupAuditReport] skipped folder ") + folderID + QStringLiteral(": ") + description,
        LogLevel::Warn);
}

QCoro::Task<BackupAuditJobState> BackupAuditInventoryCollector::discoverFiles(
    BackupAuditJobState state, IsCancelled isCancelled, CheckBudget checkBudget, Checkpoint checkpoint)
{
    return finishPass(walk(std::move(state), std::move(isCancelled), std::move(checkBudget), std::move(checkpoint)));
}

QCoro::Task<BackupAuditJobState> BackupAuditInventoryCollector::finishPass(QCoro::Task<BackupAuditJobState> pass)
{
    const std::shared_ptr<BackupAuditInventoryCollector> self = shared_from_this();
    std::exception_ptr failure;
    BackupAuditJobState finished;
    try {
        finished = co_await std::move(pass);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever the pass settled is on disk when it returns or throws, as if every line were written at once.
    if (!failure) {
        QCoro::Task<void> writing = m_writer->drain();
        co_await std::move(writing);
        co_return finished;
    }
    QCoro::Task<void> settling = m_writer->settle();
    co_await std::move(settling);
    std::rethrow_exception(failure);
}

QCoro::Task<BackupAuditJobState> BackupAuditInventoryCollector::walk(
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
        // The journal of a large job takes a while to read: not on the calling thread.
        QFuture<QSet<QString>> reading = QtConcurrent::run(&BackupAuditJobSidecarStore::readDiscoveredFileIDs, jobDir);
        known = co_await std::move(reading);
    }
    QSet<QString> completedFolders(state.completedFolderIDs.begin(), state.completedFolderIDs.end());
    int runningCount = state.discoveredFileCount;
    int countAtCheckpoint = runningCount;
    int foldersSinceCheckpoint = 0;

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
                m_writer->appendDiscoveredFile(file);
            state.discoveredFileCount = ++runningCount;
        }

        state.completedFolderIDs.append(folderID);
        completedFolders.insert(folderID);
        // A journal only; resuming relies on the folder lists of the state.
        m_writer->appendFolderDone(folderID);
        m_writer->flush();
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
    m_writer->dispose(std::move(known));
    co_return state;
}

} // namespace tarnwick
