// The per-file rows of a run in the progress panel: the batches that reach them, which rows are listed, and their
// retirement once their file has finished.

#include "app/backup/backup_view_model.h"

#include "core/clock.h"

#include <algorithm>

namespace tarnwick {

namespace {

// A status after which the file does not move again in this run.
bool isFinishedStatus(const QString& status)
{
    return status == QLatin1String("checkmark.circle.fill") || status == QLatin1String("done")
        || status == QLatin1String("ok") || status.contains(QLatin1String("failed"))
        || status.contains(QLatin1String("skipped"));
}

} // namespace

QStringList BackupViewModel::computeVisibleUploadKeys() const
{
    QStringList keys;
    for (auto it = m_fileStatus.cbegin(); it != m_fileStatus.cend(); ++it) {
        if (m_handledKeys.contains(it.key()))
            continue;
        const QString& status = it.value();
        const bool finished = status == QLatin1String("checkmark.circle.fill") || status == QLatin1String("done")
            || status == QLatin1String("ok");
        if (finished && !m_fileProgress.contains(it.key()))
            continue;
        keys.append(it.key());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void BackupViewModel::publishUploadRows()
{
    Q_EMIT fileStatusChanged();
    Q_EMIT fileProgressChanged();
    // The panel's list is rebuilt on every change of this list, so it changes only when the rows do.
    QStringList keys = computeVisibleUploadKeys();
    if (keys != m_visibleUploadKeys) {
        m_visibleUploadKeys = std::move(keys);
        Q_EMIT visibleUploadKeysChanged();
    }
}

void BackupViewModel::resetFileState()
{
    m_fileStatus.clear();
    m_fileProgress.clear();
    m_handledKeys.clear();
    m_fileFinishedAt.clear();
    m_retirementTimer.stop();
    if (!m_fadingUploadKeys.isEmpty()) {
        m_fadingUploadKeys.clear();
        Q_EMIT fadingUploadKeysChanged();
    }
    publishUploadRows();
}

void BackupViewModel::applyCoalescedUpdates(
    const QHash<QString, QString>& status, const QHash<QString, double>& progress)
{
    if (status.isEmpty() && progress.isEmpty())
        return;
    const QDateTime now = m_services.clock().now();
    for (auto it = status.cbegin(); it != status.cend(); ++it) {
        m_fileStatus.insert(it.key(), it.value());
        // A row retires counting from the moment its file finished, whatever arrives after.
        if (isFinishedStatus(it.value()) && !m_fileFinishedAt.contains(it.key()) && !m_handledKeys.contains(it.key()))
            m_fileFinishedAt.insert(it.key(), now);
    }
    for (auto it = progress.cbegin(); it != progress.cend(); ++it)
        m_fileProgress.insert(it.key(), it.value());
    if (!m_fileFinishedAt.isEmpty() && !m_retirementTimer.isActive())
        m_retirementTimer.start();
    publishUploadRows();
}

void BackupViewModel::retireFinishedRows()
{
    const QDateTime now = m_services.clock().now();
    QStringList gone;
    bool fadingChanged = false;
    for (auto it = m_fileFinishedAt.cbegin(); it != m_fileFinishedAt.cend(); ++it) {
        const qint64 elapsed = it.value().msecsTo(now);
        if (elapsed >= rowFadeAfterMs + rowRemoveAfterFadeMs)
            gone.append(it.key());
        else if (elapsed >= rowFadeAfterMs && !m_fadingUploadKeys.contains(it.key())) {
            m_fadingUploadKeys.append(it.key());
            fadingChanged = true;
        }
    }
    // Every row that retires on this tick leaves in one update: each update rebuilds every row the window shows.
    for (const QString& key : std::as_const(gone))
        fadingChanged = forgetRow(key) || fadingChanged;
    if (fadingChanged)
        Q_EMIT fadingUploadKeysChanged();
    if (!gone.isEmpty())
        publishUploadRows();
    if (m_fileFinishedAt.isEmpty())
        m_retirementTimer.stop();
}

void BackupViewModel::markHandled(const QString& key)
{
    if (forgetRow(key))
        Q_EMIT fadingUploadKeysChanged();
    publishUploadRows();
}

bool BackupViewModel::forgetRow(const QString& key)
{
    m_handledKeys.insert(key);
    m_fileStatus.remove(key);
    m_fileProgress.remove(key);
    m_fileFinishedAt.remove(key);
    return m_fadingUploadKeys.removeAll(key) > 0;
}

} // namespace tarnwick
