#include "app/engine/lock/backup_lock.h"

#include "app/engine/standard_output.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/run_environment.h"
#include "core/platform/container_paths.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/file_lock.h"
#include "core/platform/notification_center.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

namespace tarnwick {

namespace {

void sleepThread(std::chrono::milliseconds duration)
{
    QThread::msleep(static_cast<unsigned long>(duration.count()));
}

} // namespace

BackupLock& BackupLock::shared()
{
    static BackupLock* lock = new BackupLock();
    return *lock;
}

BackupLock::BackupLock(Pause pause)
    : m_pause(pause ? std::move(pause) : Pause(&sleepThread))
{
}

BackupLock::~BackupLock() = default;

std::optional<QString> BackupLock::lockFileURL()
{
    const std::optional<QString> container = ContainerPaths::appGroupContainer();
    if (!container)
        return std::nullopt;
    // A debug build and a release build never exclude each other.
    const bool debugBuild = BackupConstants::mainAppBundleIdentifier().contains(QStringLiteral(".debug"));
    const QString name = debugBuild ? QStringLiteral("backup.debug.lock") : QStringLiteral("backup.lock");
    return *container + u'/' + name;
}

QString BackupLock::displayPath(const QString& path)
{
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == u"/")
        return path;
    QString shown = path;
    return shown.replace(home, QStringLiteral("~"));
}

bool BackupLock::tryLock(const QString& path)
{
    auto handle = std::make_unique<FileLock>(path);
    if (!handle->lock(FileLock::Mode::TryOnce)) {
        // A busy lock says nothing; a file that cannot be opened or created does.
        if (const int error = handle->openError())
            writeStandardOutput(QStringLiteral("[BackupLock] Error opening lock file at ") + path + QStringLiteral(": ")
                + QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    {
        std::lock_guard guard(m_stateLock);
        m_fileHandle = std::move(handle);
    }
    writeStandardOutput(QStringLiteral("[BackupLock] Acquired lock."));
    return true;
}

bool BackupLock::acquire(int retries)
{
    if (isRunningForPreviews())
        return true;
    {
        std::lock_guard guard(m_stateLock);
        if (m_fileHandle) {
            AppLogger::log(QStringLiteral("[BackupLock] Backup already running in this app process."), LogLevel::Info);
            return false;
        }
    }
    const std::optional<QString> path = lockFileURL();
    if (!path) {
        writeStandardOutput(QStringLiteral("[BackupLock] Error: Group container not found."));
        return false;
    }
    if (!ContainerPaths::ensurePrivateDirectory(QFileInfo(*path).path())) {
        writeStandardOutput(
            QStringLiteral("[BackupLock] Error creating directory: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (tryLock(*path))
        return true;
    for (int retry = 0; retry < retries; ++retry) {
        m_pause(retryPause);
        if (tryLock(*path))
            return true;
    }
    const QString shown = displayPath(*path);
    writeStandardOutput(QStringLiteral("[BackupLock] Failed to acquire lock after ") + QString::number(retries + 1)
        + QStringLiteral(" attempt(s). Lock file: ") + shown);
    AppLogger::log(QStringLiteral("[BackupLock] Lock held by another process. File: ") + shown
            + QStringLiteral(". Quit any other Tarnwick or Tarnwick Helper process and try again."),
        LogLevel::Warn);
    return false;
}

void BackupLock::release()
{
    {
        std::lock_guard guard(m_stateLock);
        if (!m_fileHandle)
            return;
        m_fileHandle->unlock();
        m_fileHandle.reset();
    }
    writeStandardOutput(QStringLiteral("[BackupLock] Released lock."));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(finishedNotification));
    // Unit tests keep their announcements to themselves; a test that wants it across processes clears the marker.
    if (!isRunningUnitTests())
        CrossProcessNotifier::shared().post(BackupConstants::backupProcessDidFinishDarwin());
}

bool BackupLock::isBackupRunning()
{
    if (isRunningForPreviews())
        return false;
    {
        std::lock_guard guard(m_stateLock);
        if (m_fileHandle)
            return true;
    }
    const std::optional<QString> path = lockFileURL();
    if (!path)
        return false;
    FileLock probe(*path);
    if (probe.lock(FileLock::Mode::TryOnce))
        return false;
    // Refused: busy when the file could be opened, else nobody can hold it.
    return probe.openError() == 0;
}

} // namespace tarnwick
