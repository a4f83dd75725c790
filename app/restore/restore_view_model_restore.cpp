// The restore of a file, a revision or a whole folder into a local folder, with its progress.

#include "app/restore/restore_view_model.h"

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
        auto pausing = m_services.sleeper().sleep(std::chrono::milliseconds(200));
        co_await std::move(pausing);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        const QString description = describeException(failure);
        AppLogger::log(run->logPrefix() + QStringLiteral("Restore failed. Error: ") + description, LogLevel::Error);
        setRestoreErrorMessage(QStringLiteral("Restore failed: ") + description);
        m_services.messages().show(QStringLiteral("Restore failed: ") + description, false, 2.5);
    } else {
        AppLogger::log(run->logPrefix() + QStringLiteral("Restore success. Files restored: ")
                + QString::number(m_restoreCompletedCount),
            LogLevel::Info);
        if (m_refusedEntries.isEmpty()) {
            m_services.messages().show(QStringLiteral("Saved to ") + target, true, 2);
        } else {
            const QString skipped = QStringLiteral("Saved to %1; %2 item(s) with unsafe names were not restored. See "
                                                   "Logs for details.")
                                        .arg(target)
                                        .arg(m_refusedEntries.size());
            AppLogger::log(run->logPrefix() + skipped, LogLevel::Warn);
            setRestoreErrorMessage(skipped);
            m_services.messages().show(skipped, false, 2.5);
        }
    }
    setRestoring(false);
    resetRestoreProgress();
}

QCoro::Task<void> RestoreViewModel::restoreFolder(
    QString id, QString localFolder, std::shared_ptr<RestoreDriver> driver, std::shared_ptr<RestoreRun> run)
{
    RestoreTarget::makeFolderInside(localFolder, run->destination);
    auto listing = driver->listChildren(id);
    const QList<CloudItem> entries = co_await std::move(listing);
    for (const CloudItem& entry : entries) {
        if (const std::optional<QString> reason = RestoreTarget::unsafeNameReason(entry.name)) {
            refuseEntry(*run, QStringLiteral("%1 in \"%2\" (id %3)").arg(printable(entry.name), localFolder, entry.id),
                *reason);
            continue;
        }
        const QString child = joined(localFolder, entry.name);
        if (entry.isFolder) {
            auto descending = restoreFolder(entry.id, child, driver, run);
            co_await std::move(descending);
            continue;
        }
        setRestoreCurrentFile(entry.name);
        auto downloading = downloadOneFile(entry.id, child, std::nullopt, driver, run);
        co_await std::move(downloading);
        countFileDone(entry.name);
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

    // The existing file is replaced only by complete (and, when encrypted, authenticated) content.
    const QString staging = RestoreTarget::createStagingFile(targetPath);
    std::exception_ptr failure;
    try {
        auto downloading = driver->downloadFile(fileID, staging, revisionID, progress);
        co_await std::move(downloading);
        RestoreTarget::commitStagingFile(staging, targetPath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        RestoreTarget::discardStagingFile(staging);
        std::rethrow_exception(failure);
    }
}

} // namespace tarnwick
