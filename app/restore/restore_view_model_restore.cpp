// The restore of a file, a revision or a whole folder into a local folder, with its progress.

#include "app/restore/restore_view_model.h"

#include "app/encryption/deferred_disk_sync.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/restore/restore_target.h"
#include "app/services/app_logger.h"
#include "app/services/messages/global_message_manager.h"
#include "core/sleeper.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <chrono>

namespace tarnwick {

struct RestoreViewModel::RestoreRun {
    QString id;
    // The folder the user chose; nothing is written outside it.
    QString destination;
    QStringList refused;
    // How many files of a folder download at once.
    int downloadsAtOnce = 1;

    QString logPrefix() const { return QStringLiteral("RestoreViewModel: [") + id + QStringLiteral("] "); }
};

namespace {

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

// A name that can be written into a log line: control characters (NUL included) shown as code points.
QString printable(const QString& name)
{
    QString text;
    for (const QChar character : name) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7f)
            text += QStringLiteral("\\u%1").arg(character.unicode(), 4, 16, QChar(u'0'));
        else
            text += character;
    }
    return u'"' + text + u'"';
}

} // namespace

void RestoreViewModel::refuseEntry(const RestoreRun& run, const QString& where, const QString& reason)
{
    AppLogger::log(
        run.logPrefix() + QStringLiteral("Skipped ") + where + QStringLiteral(": ") + reason, LogLevel::Error);
    m_refusedEntries.append(where + QStringLiteral(": ") + reason);
}

void RestoreViewModel::countFileDone(const QString& name)
{
    m_processedFileCount += 1;
    m_restoreFileProgress = m_totalFileCount > 0 ? double(m_processedFileCount) / double(m_totalFileCount) : 1.0;
    if (m_restoreFileProgress > 1.0)
        m_restoreFileProgress = 1.0;
    m_restoredFilesLog.append(name);
    m_restoreCompletedCount += 1;
    Q_EMIT restoreProgressChanged();
}

QCoro::Task<void> RestoreViewModel::restore(
    CloudNode* node, std::optional<QString> revisionID, QString destinationFolder)
{
    if (!node)
        co_return;
    // Two restores would share the progress fields; the screen disables its buttons, and this refuses.
    if (m_isRestoring) {
        AppLogger::log(QStringLiteral("RestoreViewModel: A restore is already running; the new one is not started."),
            LogLevel::Warn);
        co_return;
    }
    const CloudItem item = node->item();
    const auto run = std::make_shared<RestoreRun>();
    run->id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    run->destination = destinationFolder;
    run->downloadsAtOnce = m_services.downloadsAtOnce ? m_services.downloadsAtOnce() : 1;
    AppLogger::log(run->logPrefix() + QStringLiteral("Starting restore. NodeID=") + item.id
            + QStringLiteral(", IsFolder=") + (item.isFolder ? QStringLiteral("true") : QStringLiteral("false")),
        LogLevel::Info);

    setRestoring(true);
    setRestoreErrorMessage(std::nullopt);
    m_refusedEntries.clear();
    resetRestoreProgress();
    setRestoreCurrentFile(calculatingPhase);

    QString target;
    std::exception_ptr failure;
    // New files go to the disk together once the restore ends, not one sync each; a replaced file is still synced
    // before it takes the old one's place.
    const auto deferral = std::make_shared<DeferredDiskSync>(destinationFolder);
    try {
        auto preparing = ensureRestoreDriver();
        const std::shared_ptr<RestoreDriver> driver = co_await std::move(preparing);
        auto sizing = walk(item, driver, false);
        const qint64 bytes = co_await std::move(sizing);
        m_totalRestoreBytes = bytes == 0 ? 1 : bytes;
        Q_EMIT restoreProgressChanged();
        auto counting = walk(item, driver, true);
        const qint64 files = co_await std::move(counting);
        m_totalFileCount = files == 0 ? 1 : int(std::min<qint64>(files, std::numeric_limits<int>::max()));
        setRestoreCurrentFile(preparingPhase);

        if (const std::optional<QString> reason = RestoreTarget::unsafeNameReason(item.name))
            throw makeTarnwickError(TarnwickErrorCode::badRequest,
                QStringLiteral("The item %1 cannot be restored: %2.").arg(printable(item.name), *reason));
        target = joined(destinationFolder, item.name);
        if (item.isFolder) {
            auto restoring = restoreFolder(item.id, target, driver, run);
            co_await std::move(restoring);
        } else {
            setRestoreCurrentFile(item.name);
            auto downloading = downloadOneFile(item.id, target, revisionID, driver, run);
            co_await std::move(downloading);
            countFileDone(item.name);
        }
        m_restoreFileProgress = 1.0;
        Q_EMIT restoreProgressChanged();
    } catch (...) {
        failure = std::current_exception();
    }
    // What was restored, also before a failure, is on disk before the restore reports.
    std::exception_ptr unsynced;
    try {
        auto syncing = runOnWorker([deferral] { deferral->syncNow(); });
        co_await std::move(syncing);
    } catch (...) {
        unsynced = std::current_exception();
    }
    if (!failure)
        failure = unsynced;
    if (!failure) {
        auto pausing = m_services.sleeper().sleep(std::chrono::milliseconds(200));
        co_await std::move(pausing);
    }

    announceRestoreOutcome(*run, target, failure);
    setRestoring(false);
    resetRestoreProgress();
}

// The restore's end as the log, the panel's error line and the toast tell it: saved, saved with items refused (a
// partial result when something was restored), or failed.
void RestoreViewModel::announceRestoreOutcome(const RestoreRun& run, const QString& target, std::exception_ptr failure)
{
    if (failure) {
        const QString description = describeException(failure);
        AppLogger::log(run.logPrefix() + QStringLiteral("Restore failed. Error: ") + description, LogLevel::Error);
        setRestoreErrorMessage(QStringLiteral("Restore failed: ") + description);
        m_services.messages().show(QStringLiteral("Restore failed: ") + description, false, 2.5);
    } else {
        AppLogger::log(run.logPrefix() + QStringLiteral("Restore success. Files restored: ")
                + QString::number(m_restoreCompletedCount),
            LogLevel::Info);
        if (m_refusedEntries.isEmpty()) {
            m_services.messages().show(QStringLiteral("Saved to ") + target, true, 2);
        } else {
            const QString skipped = QStringLiteral("Saved to %1; %2 item(s) with unsafe names were not restored. See "
                                                   "Logs for details.")
                                        .arg(target)
                                        .arg(m_refusedEntries.size());
            AppLogger::log(run.logPrefix() + skipped, LogLevel::Warn);
            setRestoreErrorMessage(skipped);
            if (m_restoreCompletedCount > 0)
                m_services.messages().showPartial(skipped, 2.5);
            else
                m_services.messages().show(skipped, false, 2.5);
        }
    }
}

QCoro::Task<void> RestoreViewModel::restoreFolder(
    QString id, QString localFolder, std::shared_ptr<RestoreDriver> driver, std::shared_ptr<RestoreRun> run)
{
    RestoreTarget::makeFolderInside(localFolder, run->destination);
    auto listing = driver->listChildren(id);
    const QList<CloudItem> entries = co_await std::move(listing);
    FileDownloads downloads;
    std::exception_ptr failure;
    try {
        for (const CloudItem& entry : entries) {
            if (const std::optional<QString> reason = RestoreTarget::unsafeNameReason(entry.name)) {
                refuseEntry(*run,
                    QStringLiteral("%1 in \"%2\" (id %3)").arg(printable(entry.name), localFolder, entry.id), *reason);
                continue;
            }
            const QString child = joined(localFolder, entry.name);
            if (entry.isFolder) {
                // Depth first: the files listed before a folder are done before it is entered.
                auto finishing = finishDownloads(downloads, 0);
                co_await std::move(finishing);
                auto descending = restoreFolder(entry.id, child, driver, run);
                co_await std::move(descending);
                continue;
            }
            auto waiting = finishDownloads(downloads, std::max(1, run->downloadsAtOnce) - 1);
            co_await std::move(waiting);
            setRestoreCurrentFile(entry.name);
            downloads.push_back(
                FileDownload { entry.name, downloadOneFile(entry.id, child, std::nullopt, driver, run) });
        }
        auto finishing = finishDownloads(downloads, 0);
        co_await std::move(finishing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // No new download starts after a failure; those under way end before it is reported, since they use this model.
    for (FileDownload& download : downloads) {
        try {
            co_await std::move(download.task);
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> RestoreViewModel::finishDownloads(FileDownloads& downloads, int leaveRunning)
{
    // In listing order, so that the restored files are counted and listed as the folder lists them.
    while (static_cast<int>(downloads.size()) > leaveRunning) {
        FileDownload download = std::move(downloads.front());
        downloads.pop_front();
        co_await std::move(download.task);
        countFileDone(download.name);
    }
}

QCoro::Task<void> RestoreViewModel::downloadOneFile(QString fileID, QString targetPath,
    std::optional<QString> revisionID, std::shared_ptr<RestoreDriver> driver, std::shared_ptr<RestoreRun> run)
{
    // The target's folder must still lie inside the destination: a link planted there could lead elsewhere.
    const QString folder = QFileInfo(targetPath).absolutePath();
    if (!RestoreTarget::staysInside(folder, run->destination))
        throw makeTarnwickError(TarnwickErrorCode::badRequest,
            QStringLiteral("The folder \"%1\" lies outside the chosen destination.").arg(folder));

    // Reports may come from any thread: each is applied on this object's thread, as a delta against the last
    // count of the same file, so that reports of all files add up.
    const auto mark = std::make_shared<qint64>(0);
    const QPointer<RestoreViewModel> self(this);
    RestoreDriver::DownloadProgress progress = [self, mark](qint64 received) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, mark, received] {
                if (!self)
                    return;
                const qint64 delta = received - *mark;
                *mark = received;
                self->m_currentRestoreBytes += delta;
                Q_EMIT self->restoreProgressChanged();
            },
            Qt::QueuedConnection);
    };

    // The driver replaces an existing file only with complete (and, when encrypted, authenticated) content.
    auto downloading = driver->downloadFile(fileID, targetPath, revisionID, progress);
    co_await std::move(downloading);
}

} // namespace tarnwick
