#include "app/engine/pipeline/upload_session_state.h"

#include "app/services/app_logger.h"
#include "core/error.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

namespace tarnwick {

qint64 UploadSessionState::completed() const
{
    const std::lock_guard guard(m_mutex);
    return m_completed;
}

qint64 UploadSessionState::success() const
{
    const std::lock_guard guard(m_mutex);
    return m_success;
}

qint64 UploadSessionState::unchanged() const
{
    const std::lock_guard guard(m_mutex);
    return m_unchanged;
}

std::vector<UploadSessionState::Failure> UploadSessionState::failures() const
{
    const std::lock_guard guard(m_mutex);
    return m_failures;
}

qint64 UploadSessionState::uploadedBytes() const
{
    const std::lock_guard guard(m_mutex);
    return m_uploadedBytes;
}

QHash<QString, double> UploadSessionState::fileProgress() const
{
    const std::lock_guard guard(m_mutex);
    return m_fileProgress;
}

std::optional<QHash<QString, FileMapping>> UploadSessionState::mappingCache() const
{
    const std::lock_guard guard(m_mutex);
    return m_mappingCache;
}

void UploadSessionState::setMappingCache(std::optional<QHash<QString, FileMapping>> cache)
{
    const std::lock_guard guard(m_mutex);
    m_mappingCache = std::move(cache);
}

qint64 UploadSessionState::recordFailure(const QUrl& fileURL, std::exception_ptr error, qint64 uploadedBytes)
{
    const std::lock_guard guard(m_mutex);
    ++m_completed;
    m_failures.push_back(Failure { fileURL, std::move(error) });
    m_uploadedBytes += uploadedBytes;
    return m_uploadedBytes;
}

qint64 UploadSessionState::recordProgress(const QString& key, qint64 fileSize, double fraction)
{
    const std::lock_guard guard(m_mutex);
    const auto stored = m_fileProgress.constFind(key);
    double step = stored == m_fileProgress.cend() ? fraction : fraction - stored.value();
    if (!(step > 0))
        step = 0;
    const double amount = static_cast<double>(fileSize) * step;
    // Steps worth less than a byte accumulate against the older stored fraction until together they reach one.
    if (!std::isfinite(amount) || amount < 1 || amount >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return m_uploadedBytes;
    m_uploadedBytes += static_cast<qint64>(amount);
    m_fileProgress.insert(key, fraction);
    return m_uploadedBytes;
}

qint64 UploadSessionState::recordSuccess(qint64 bytes)
{
    const std::lock_guard guard(m_mutex);
    ++m_completed;
    ++m_success;
    if (bytes > 0)
        m_uploadedBytes += bytes;
    return m_completed;
}

qint64 UploadSessionState::addCompleted(qint64 count)
{
    const std::lock_guard guard(m_mutex);
    m_completed += count;
    return m_completed;
}

qint64 UploadSessionState::addUnchanged(qint64 count)
{
    const std::lock_guard guard(m_mutex);
    m_unchanged += count;
    return m_unchanged;
}

void UploadSessionState::removeFileProgress(const QString& key)
{
    const std::lock_guard guard(m_mutex);
    m_fileProgress.remove(key);
}

void UploadSessionState::logSummary() const
{
    const std::vector<Failure> failed = failures();
    if (failed.empty()) {
        AppLogger::log(QStringLiteral("[Summary] Upload run completed with 0 failures."), LogLevel::Info);
        return;
    }
    AppLogger::log(
        QStringLiteral("[Summary] Upload run completed with %1 failures:").arg(failed.size()), LogLevel::Warn);
    for (const Failure& failure : failed)
        AppLogger::log(QStringLiteral("  [FAIL] ") + QFileInfo(failure.fileURL.toLocalFile()).fileName()
                + QStringLiteral(": ") + describeException(failure.error),
            LogLevel::Warn);
}

} // namespace tarnwick
