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
    state.phase = BackupAuditJobPhase::discoveringFiles;
    state.lastProgressAt = now();
    if (state.pendingFolderIDs.isEmpty() && state.completedFolderIDs.isEmpty()) {
        auto finding = backupRootID();
        const QString rootID = co_await std::move(finding);
        state.pendingFolderIDs = { rootID };
    }

    const auto pass = std::make_shared<DiscoveryPass>();
    pass->checkpointTime = state.lastCheckpointAt.value_or(now());
    if (state.usesLegacyLayout()) {
        for (const BackupAuditDiscoveredFile& file : std::as_const(state.discoveredFiles))
            pass->known.insert(file.remoteFileID);
    } else {
        auto reading = journalledFileIDs();
        pass->known = co_await std::move(reading);
    }
    pass->completedFolders = QSet<QString>(state.completedFolderIDs.begin(), state.completedFolderIDs.end());
    pass->runningCount = state.discoveredFileCount;
    pass->countAtCheckpoint = pass->runningCount;
    pass->isCancelled = std::move(isCancelled);
    pass->checkBudget = std::move(checkBudget);
    pass->checkpoint = std::move(checkpoint);
    pass->state = std::move(state);

    while (!pass->state.pendingFolderIDs.isEmpty()) {
        throwIfStopped(pass->isCancelled, pass->checkBudget);
        const QString folderID = pass->state.pendingFolderIDs.first();
        if (pass->completedFolders.contains(folderID)) {
            pass->state.pendingFolderIDs.removeFirst();
            continue;
        }
        auto discovering = discoverFolder(folderID, pass);
        co_await std::move(discovering);
        checkpointIfDue(*pass);
    }
    m_writer->dispose(std::move(pass->known));
    co_return std::move(pass->state);
}

// Where a new walk starts; without it there is nothing to audit.
QCoro::Task<QString> BackupAuditInventoryCollector::backupRootID()
{
    auto finding = m_configuration.restoreDriver->findBackupRootFolderID();
    const std::optional<QString> rootID = co_await std::move(finding);
    if (!rootID)
        throw makeTarnwickError(TarnwickErrorCode::unauthorized,
            QStringLiteral("Storage provider not connected or backup root not found."));
    co_return *rootID;
}

// The journal of a large job takes a while to read: not on the calling thread.
QCoro::Task<QSet<QString>> BackupAuditInventoryCollector::journalledFileIDs()
{
    QFuture<QSet<QString>> reading
        = QtConcurrent::run(&BackupAuditJobSidecarStore::readDiscoveredFileIDs, m_configuration.jobDir);
    const QSet<QString> known = co_await std::move(reading);
    co_return known;
}

QCoro::Task<void> BackupAuditInventoryCollector::discoverFolder(QString folderID, std::shared_ptr<DiscoveryPass> pass)
{
    QList<CloudItem> items;
    std::exception_ptr listingError;
    try {
        auto listing = listFolder(folderID);
        items = co_await std::move(listing);
    } catch (...) {
        listingError = std::current_exception();
    }
    if (listingError) {
        // A folder the provider refuses for good would stop the walk at every resume: give it up instead. The
        // backup root itself (the first folder of a walk) cannot be given up; without it there is no inventory.
        const bool isRoot = pass->state.completedFolderIDs.isEmpty();
        if (isRoot || !AuditErrorClassifier::isPermanentProviderAnswer(listingError))
            std::rethrow_exception(listingError);
        giveUpFolder(pass->state, folderID, listingError);
    }
    pass->state.pendingFolderIDs.removeFirst();
    auto recording = recordItems(std::move(items), pass);
    co_await std::move(recording);
    completeFolder(folderID, *pass);
}

QCoro::Task<QList<CloudItem>> BackupAuditInventoryCollector::listFolder(QString folderID)
{
    const std::shared_ptr<RestoreDriver> driver = m_configuration.restoreDriver;
    std::function<QCoro::Task<QList<CloudItem>>()> listing
        = [driver, folderID] { return driver->listChildren(folderID); };
    QCoro::Task<QList<CloudItem>> limited
        = withTimeout<QList<CloudItem>>(m_configuration.requestTimeout, m_configuration.task, listing);
    const QList<CloudItem> items = co_await std::move(limited);
    co_return items;
}

// Subfolders join the walk; each file not journalled yet is journalled with the bookmark it belongs to.
QCoro::Task<void> BackupAuditInventoryCollector::recordItems(
    QList<CloudItem> items, std::shared_ptr<DiscoveryPass> pass)
{
    for (const CloudItem& item : std::as_const(items)) {
        if (item.isFolder) {
            if (!pass->completedFolders.contains(item.id))
                pass->state.pendingFolderIDs.append(item.id);
            continue;
        }
        if (pass->known.contains(item.id))
            continue;
        pass->known.insert(item.id);
        QCoro::Task<std::optional<FileMapping>> lookup = m_configuration.mappingLookup(item.id);
        const std::optional<FileMapping> mapping = co_await std::move(lookup);
        const std::optional<QString> mappedPath
            = mapping ? std::optional<QString>(mapping->canonicalPath) : std::nullopt;
        const BackupAuditDiscoveredFile file { item.id, item.name,
            BackupAuditBookmarkCatalog::bookmarkName(item.name, mappedPath, m_configuration.bookmarkEntries) };
        if (pass->state.usesLegacyLayout())
            pass->state.discoveredFiles.append(file);
        else
            m_writer->appendDiscoveredFile(file);
        pass->state.discoveredFileCount = ++pass->runningCount;
    }
}

void BackupAuditInventoryCollector::completeFolder(const QString& folderID, DiscoveryPass& pass) const
{
    pass.state.completedFolderIDs.append(folderID);
    pass.completedFolders.insert(folderID);
    // A journal only; resuming relies on the folder lists of the state.
    m_writer->appendFolderDone(folderID);
    m_writer->flush();
    pass.state.lastProgressAt = now();
}

void BackupAuditInventoryCollector::checkpointIfDue(DiscoveryPass& pass) const
{
    const int newFiles = pass.runningCount - pass.countAtCheckpoint;
    const qint64 elapsed = pass.checkpointTime.secsTo(now());
    if (pass.foldersSinceCheckpoint < checkpointFolderCount - 1 && newFiles < checkpointFileCount
        && elapsed < checkpointSeconds) {
        ++pass.foldersSinceCheckpoint;
        return;
    }
    if (pass.checkpoint)
        pass.checkpoint(pass.state);
    pass.checkpointTime = now();
    pass.countAtCheckpoint = pass.runningCount;
    pass.foldersSinceCheckpoint = 0;
}

} // namespace tarnwick
