#include "app/audit/jobs/audit_report_job_lock.h"

#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/run_environment.h"
#include "core/platform/container_paths.h"
#include "core/platform/file_lock.h"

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

AuditReportJobLock& AuditReportJobLock::shared()
{
    static AuditReportJobLock* lock = new AuditReportJobLock();
    return *lock;
}

AuditReportJobLock::AuditReportJobLock(Pause pause)
    : m_pause(pause ? std::move(pause) : Pause(&sleepThread))
{
}

AuditReportJobLock::~AuditReportJobLock() = default;

std::optional<QString> AuditReportJobLock::lockFileURL()
{
    const std::optional<QString> container = ContainerPaths::appGroupContainer();
    if (!container)
        return std::nullopt;
    // A debug build and a release build never exclude each other.
    const bool debugBuild = BackupConstants::mainAppBundleIdentifier().contains(QStringLiteral(".debug"));
    return *container
        + (debugBuild ? QStringLiteral("/audit-report.debug.lock") : QStringLiteral("/audit-report.lock"));
}

bool AuditReportJobLock::tryAcquire(int retries)
{
    if (isRunningForPreviews())
        return true;
    {
        std::lock_guard guard(m_stateLock);
        if (m_fileHandle) {
            AppLogger::log(QStringLiteral("[AuditReportJobLock] Audit report already running in this app process."),
                LogLevel::Info);
            return false;
        }
    }
    const std::optional<QString> path = lockFileURL();
    if (!path) {
        AppLogger::log(QStringLiteral("[AuditReportJobLock] App Group container not found."), LogLevel::Error);
        return false;
    }
    if (!ContainerPaths::ensurePrivateDirectory(QFileInfo(*path).path())) {
        AppLogger::log(QStringLiteral("[AuditReportJobLock] Failed to create lock directory: ")
                + QString::fromLocal8Bit(std::strerror(errno)),
            LogLevel::Error);
        return false;
    }
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0)
            m_pause(retryPause);
        auto handle = std::make_unique<FileLock>(*path);
        if (handle->lock(FileLock::Mode::TryOnce)) {
            std::lock_guard guard(m_stateLock);
            m_fileHandle = std::move(handle);
            return true;
        }
    }
    AppLogger::log(QStringLiteral("[AuditReportJobLock] Lock held by another process."), LogLevel::Warn);
    return false;
}

void AuditReportJobLock::release()
{
    std::lock_guard guard(m_stateLock);
    if (!m_fileHandle)
        return;
    m_fileHandle->unlock();
    m_fileHandle.reset();
}

bool AuditReportJobLock::isHeld()
{
    std::lock_guard guard(m_stateLock);
    return m_fileHandle != nullptr;
}

} // namespace tarnwick
