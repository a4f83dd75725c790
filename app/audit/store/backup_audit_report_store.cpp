#include "app/audit/store/backup_audit_report_store.h"

#include "app/audit/store/audit_report_file.h"

#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/file_system_error.h"
#include "core/log_once.h"
#include "core/platform/container_paths.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/file_lock.h"
#include "core/platform/preview_mode.h"
#include "core/scheduler/audit_job_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tarnwick {

namespace {

std::atomic<BackupAuditReportStore*> storeForTesting { nullptr };
std::mutex removerMutex;
BackupAuditReportStore::FileRemover removerForTesting;

void sortNewestFirst(QList<BackupAuditReportSummary>& summaries)
{
    std::stable_sort(summaries.begin(), summaries.end(),
        [](const BackupAuditReportSummary& left, const BackupAuditReportSummary& right) {
            return left.reportCompletedAt > right.reportCompletedAt;
        });
}

// Written to a temporary file and renamed over the old one, so a reader in either program sees a whole file.
void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), path);
}

void removeAllWithID(QList<BackupAuditReportSummary>& summaries, const QString& reportID)
{
    summaries.removeIf([&reportID](const BackupAuditReportSummary& summary) { return summary.id == reportID; });
}

} // namespace

BackupAuditReportStore& BackupAuditReportStore::shared()
{
    if (BackupAuditReportStore* replacement = storeForTesting.load())
        return *replacement;
    static BackupAuditReportStore* store = [] {
        BackupAuditReportStore* created = nullptr;
        if (PreviewMode::isActive()) {
            const QString base = ContainerPaths::privateTempDirectory() + QStringLiteral("/backup-audit-preview");
            created = new BackupAuditReportStore(
                Paths { base + QStringLiteral("/backup-audit-reports-index.json"), base + QStringLiteral("/reports"),
                    base + QStringLiteral("/in-progress") },
                true);
        } else {
            created = new BackupAuditReportStore(defaultBaseDirectory());
        }
        if (QCoreApplication* app = QCoreApplication::instance(); app && created->thread() != app->thread())
            created->moveToThread(app->thread());
        return created;
    }();
    return *store;
}

void BackupAuditReportStore::setSharedForTesting(BackupAuditReportStore* store)
{
    storeForTesting.store(store);
}

void BackupAuditReportStore::setFileRemoverForTesting(FileRemover remover)
{
    std::lock_guard guard(removerMutex);
    removerForTesting = std::move(remover);
}

bool BackupAuditReportStore::removeFile(const QString& path)
{
    FileRemover remover;
    {
        std::lock_guard guard(removerMutex);
        remover = removerForTesting;
    }
    return remover ? remover(path) : QFile::remove(path);
}

QString BackupAuditReportStore::defaultBaseDirectory()
{
    // On Linux the container itself stands for "Library/Application Support/Tarnwick" inside it.
    if (const std::optional<QString> container = ContainerPaths::appGroupContainer())
        return *container;
    return ContainerPaths::documentsDirectory() + QStringLiteral("/Library/Application Support/Tarnwick");
}

BackupAuditReportStore::Paths BackupAuditReportStore::pathsIn(const QString& baseDirectory)
{
    const QString reports = baseDirectory + u'/' + AuditJobFolder::reportsFolderName;
    return Paths { baseDirectory + QStringLiteral("/backup-audit-reports-index.json"), reports,
        reports + u'/' + AuditJobFolder::inProgressFolderName };
}

BackupAuditReportStore::BackupAuditReportStore(const QString& baseDirectory)
    : BackupAuditReportStore(pathsIn(baseDirectory), false)
{
}

BackupAuditReportStore::BackupAuditReportStore(const Paths& paths, bool forPreviews)
    : m_indexURL(paths.index)
    , m_lockURL(FileLock::besideFile(paths.index))
    , m_reportsDirectoryURL(paths.reports)
    , m_inProgressDirectoryURL(paths.inProgress)
    , m_queue(queueLabel)
{
    if (forPreviews)
        return;
    ContainerPaths::ensurePrivateDirectory(m_reportsDirectoryURL);
    ContainerPaths::ensurePrivateDirectory(m_inProgressDirectoryURL);
    reload();
    m_observer = CrossProcessNotifier::shared().observe(changeNotificationName, this, [this] { reload(); });
}

BackupAuditReportStore::~BackupAuditReportStore()
{
    QObject::disconnect(m_observer);
    m_queue.waitUntilIdle();
}

QString BackupAuditReportStore::reportFileURL(const QString& reportID) const
{
    return m_reportsDirectoryURL + u'/' + reportID + QStringLiteral(".json");
}

int BackupAuditReportStore::unviewedCount() const
{
    return static_cast<int>(std::count_if(m_summaries.begin(), m_summaries.end(),
        [](const BackupAuditReportSummary& summary) { return !summary.viewed; }));
}

void BackupAuditReportStore::onQueue(const std::function<void()>& work)
{
    if (m_queue.isCurrent())
        work();
    else
        m_queue.sync([this, &work] { withFilesLocked(work); });
}

void BackupAuditReportStore::withFilesLocked(const std::function<void()>& work) const
{
    // The window and a headless audit run each keep a store over these files: an index read, changed and written
    // back by one while the other does the same would lose the other's change.
    FileLock lock(m_lockURL);
    if (!lock.lock(FileLock::Mode::Wait)
        && LogOnce::first(QStringLiteral("[BackupAuditReportStore] lock ") + m_lockURL))
        AppLogger::log(
            QStringLiteral("[BackupAuditReportStore] Could not lock \"%1\"; going on without it.").arg(m_lockURL),
            LogLevel::Warn);
    work();
}

void BackupAuditReportStore::reload()
{
    m_queue.async([this] { withFilesLocked([this] { load(); }); });
}

void BackupAuditReportStore::markViewed(const QString& reportID)
{
    m_queue.async([this, reportID] { withFilesLocked([this, &reportID] { markViewedOnQueue(reportID); }); });
}

void BackupAuditReportStore::save(const BackupAuditReport& report)
{
    onQueue([this, &report] { saveOnQueue(report); });
}

std::optional<BackupAuditReport> BackupAuditReportStore::report(const QString& reportID)
{
    std::optional<BackupAuditReport> found;
    onQueue([this, &reportID, &found] { found = readReport(reportFileURL(reportID)); });
    return found;
}

void BackupAuditReportStore::load()
{
    pruneExpiredReports();
    publish(indexOrRebuilt());
}

std::optional<QList<BackupAuditReportSummary>> BackupAuditReportStore::readIndex() const
{
    QFile file(m_indexURL);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<BackupAuditReportSummary> summaries;
    try {
        for (const QJsonValue& entry : document.array())
            summaries.append(BackupAuditReportSummary::fromJson(entry));
    } catch (const Error&) {
        // The index decodes whole or not at all; the report files can rebuild it.
        return std::nullopt;
    }
    return summaries;
}

QList<BackupAuditReportSummary> BackupAuditReportStore::indexOrRebuilt()
{
    std::optional<QList<BackupAuditReportSummary>> index = readIndex();
    if (!index || index->isEmpty())
        return rebuildIndex();
    sortNewestFirst(*index);
    return *index;
}

void BackupAuditReportStore::writeIndex(const QList<BackupAuditReportSummary>& summaries) const
{
    QJsonArray entries;
    for (const BackupAuditReportSummary& summary : summaries)
        entries.append(summary.toJson());
    writeAtomically(m_indexURL, QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

QStringList BackupAuditReportStore::reportFiles() const
{
    QStringList files;
    const QFileInfoList entries = QDir(m_reportsDirectoryURL).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // Exactly "json": "X.JSON" and "x.json.bak" are not reports.
        if (entry.suffix() == u"json")
            files.append(entry.absoluteFilePath());
    }
    return files;
}

std::optional<BackupAuditReport> BackupAuditReportStore::readReport(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        return BackupAuditReport::fromJson(QJsonDocument::fromJson(file.readAll()).object());
    } catch (const Error&) {
        return std::nullopt;
    }
}

QList<BackupAuditReportSummary> BackupAuditReportStore::rebuildIndex()
{
    QList<BackupAuditReportSummary> summaries;
    for (const QString& path : reportFiles()) {
        if (const std::optional<BackupAuditReport> report = readReport(path))
            summaries.append(report->summary());
    }
    sortNewestFirst(summaries);
    if (!summaries.isEmpty()) {
        try {
            writeIndex(summaries);
        } catch (const Error&) {
            // The list is still right; the next change writes the index again.
        }
    }
    return summaries;
}

int BackupAuditReportStore::pruneExpiredReports()
{
    const QDateTime cutoff = Clock::shared().now().toLocalTime().addDays(-retentionDays);
    if (!cutoff.isValid())
        return 0;
    QStringList expiredIDs;
    for (const QString& path : reportFiles()) {
        // A report completed since the cutoff stays, whatever the rest of its file holds: only its date is read.
        if (const std::optional<QDateTime> completed = AuditReportFile::completedAt(path);
            completed && !(*completed < cutoff))
            continue;
        const std::optional<BackupAuditReport> report = readReport(path);
        if (!report || !(report->reportCompletedAt < cutoff))
            continue;
        // One that cannot be removed stays listed and changes nothing: announcing it would make every store,
        // this one included, reload and try again at once, for ever.
        if (!removeFile(path)) {
            if (LogOnce::first(QStringLiteral("[BackupAuditReportStore] expired ") + path)) {
                AppLogger::log(QStringLiteral("[BackupAuditReportStore] Could not remove the expired audit report "
                                              "\"%1\"; it stays listed until it can be removed.")
                                   .arg(path),
                    LogLevel::Warn);
            }
            continue;
        }
        expiredIDs.append(report->id);
    }
    if (expiredIDs.isEmpty())
        return 0;

    std::optional<QList<BackupAuditReportSummary>> index = readIndex();
    QList<BackupAuditReportSummary> remaining;
    if (index && !index->isEmpty()) {
        remaining = *index;
        for (const QString& expired : std::as_const(expiredIDs))
            removeAllWithID(remaining, expired);
        try {
            if (remaining.isEmpty())
                QFile::remove(m_indexURL);
            else
                writeIndex(remaining);
        } catch (const Error&) {
            // Pruning never fails; the next load prunes the index again.
        }
    } else {
        remaining = rebuildIndex();
    }
    sortNewestFirst(remaining);
    publishAndAnnounce(remaining);
    return static_cast<int>(expiredIDs.size());
}

void BackupAuditReportStore::writeReportFile(const BackupAuditReport& report) const
{
    AuditReportFile::write(report, reportFileURL(report.id));
}

void BackupAuditReportStore::saveOnQueue(const BackupAuditReport& report)
{
    writeReportFile(report);
    QList<BackupAuditReportSummary> summaries = readIndex().value_or(QList<BackupAuditReportSummary>());
    removeAllWithID(summaries, report.id);
    summaries.prepend(report.summary());
    writeIndex(summaries);
    sortNewestFirst(summaries);
    publishAndAnnounce(summaries);
    pruneExpiredReports();
}

void BackupAuditReportStore::deleteReport(const QString& reportID)
{
    onQueue([this, &reportID] {
        const QString path = reportFileURL(reportID);
        if (QFile::exists(path) && !removeFile(path))
            throw FileSystemError(0, QStringLiteral("Could not remove the audit report \"%1\".").arg(path));
        std::optional<QList<BackupAuditReportSummary>> index = readIndex();
        if (!index) {
            publishAndAnnounce(indexOrRebuilt());
            return;
        }
        removeAllWithID(*index, reportID);
        if (index->isEmpty())
            QFile::remove(m_indexURL);
        else
            writeIndex(*index);
        sortNewestFirst(*index);
        publishAndAnnounce(*index);
    });
}

void BackupAuditReportStore::clearAll()
{
    onQueue([this] {
        QStringList kept;
        for (const QString& path : reportFiles()) {
            if (!removeFile(path))
                kept.append(path);
        }
        const bool indexRemoved = !QFile::exists(m_indexURL) || removeFile(m_indexURL);
        if (kept.isEmpty() && indexRemoved) {
            publishAndAnnounce({});
            return;
        }
        // What could not be removed is still history: list what the next load will list (a left-over index lists
        // its reports), so nothing vanishes only to return.
        publishAndAnnounce(indexOrRebuilt());
        if (!indexRemoved)
            throw FileSystemError(0, QStringLiteral("Could not remove the audit report index \"%1\".").arg(m_indexURL));
        throw FileSystemError(0,
            QStringLiteral("Could not remove %1 audit report(s), for example \"%2\".")
                .arg(QString::number(kept.size()), kept.first()));
    });
}

void BackupAuditReportStore::markViewedOnQueue(const QString& reportID)
{
    std::optional<QList<BackupAuditReportSummary>> index = readIndex();
    if (!index)
        return;
    const auto found = std::find_if(index->begin(), index->end(),
        [&reportID](const BackupAuditReportSummary& summary) { return summary.id == reportID; });
    if (found == index->end() || found->viewed)
        return;
    if (std::optional<BackupAuditReport> report = readReport(reportFileURL(reportID))) {
        report->viewed = true;
        try {
            saveOnQueue(*report);
        } catch (const Error&) {
            // Marking is best effort; the report stays unread.
        }
        return;
    }
    found->viewed = true;
    try {
        writeIndex(*index);
    } catch (const Error&) {
        // Shown as read now; the file catches up at the next write.
    }
    sortNewestFirst(*index);
    publishAndAnnounce(*index);
}

void BackupAuditReportStore::publishAndAnnounce(QList<BackupAuditReportSummary> summaries)
{
    publish(std::move(summaries));
    CrossProcessNotifier::shared().post(changeNotificationName);
}

void BackupAuditReportStore::publish(QList<BackupAuditReportSummary> summaries)
{
    QMetaObject::invokeMethod(
        this,
        [this, summaries = std::move(summaries)] {
            m_summaries = summaries;
            Q_EMIT summariesChanged();
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick
