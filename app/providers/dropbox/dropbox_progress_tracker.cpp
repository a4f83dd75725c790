/*
 * Keeps a running count of the confirmed bytes of one upload and turns it into a fraction for the
 * caller's progress handler. add() grows the count and reports it held at progressCap.
 * reportFinishPhase() reports a fixed 0.99 or 1.0. Both log the value at debug level before
 * handing it to report(), which skips the call when no handler was given.
 */
#include "app/providers/dropbox/dropbox_progress_tracker.h"

#include "app/services/app_logger.h"

#include <algorithm>

namespace tarnwick {

DropboxProgressTracker::DropboxProgressTracker(qint64 totalSize, qint64 uploadedBytes, ProgressHandler onProgress)
    : m_totalSize(totalSize)
    , m_uploadedBytes(uploadedBytes)
    , m_onProgress(std::move(onProgress))
{
}

void DropboxProgressTracker::add(qint64 bytes)
{
    m_uploadedBytes += bytes;
    // Example: 8 MiB confirmed of a 10 MiB file gives 0.8, while 10 MiB of 10 MiB gives 1.0, held
    // at 0.95, so only reportFinishPhase(true) reaches 1.0.
    const double fraction
        = std::min(static_cast<double>(m_uploadedBytes) / static_cast<double>(m_totalSize), progressCap);
    AppLogger::log(QStringLiteral("[DropboxResumableUploader] Progress update: %1% (%2/%3 bytes)")
                       .arg(static_cast<int>(fraction * 100))
                       .arg(m_uploadedBytes)
                       .arg(m_totalSize),
        LogLevel::Debug);
    report(fraction);
}

void DropboxProgressTracker::reportFinishPhase(bool complete)
{
    const double fraction = complete ? 1.0 : 0.99;
    AppLogger::log(QStringLiteral("[DropboxResumableUploader] Finish phase progress: %1% (complete: %2)")
                       .arg(static_cast<int>(fraction * 100))
                       .arg(complete ? QStringLiteral("true") : QStringLiteral("false")),
        LogLevel::Debug);
    report(fraction);
}

void DropboxProgressTracker::report(double fraction)
{
    if (m_onProgress)
        m_onProgress(fraction);
}

} // namespace tarnwick
