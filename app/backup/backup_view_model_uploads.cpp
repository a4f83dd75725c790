// The per-file rows of a run in the progress panel: the batches that reach them, which rows are listed, and their
// retirement once their file has finished.

#include "app/backup/backup_view_model.h"

#include "core/clock.h"

#include <algorithm>

namespace tarnwick {

namespace {

// A status of a file that went up; its row stays listed only while the file's progress does.
bool isCompleteStatus(const QString& status)
{
    // Only these three exact strings count as complete; the comparison is case-sensitive.
    return status == QLatin1String("checkmark.circle.fill") || status == QLatin1String("done")
        || status == QLatin1String("ok");
}

// A status after which the file does not move again in this run.
bool isFinishedStatus(const QString& status)
{
    // Substring matches, so "upload failed" and "skipped: too large" both count as finished.
    return isCompleteStatus(status) || status.contains(QLatin1String("failed"))
        || status.contains(QLatin1String("skipped"));
}

} // namespace

std::optional<UploadRowsModel::Row> BackupViewModel::uploadRow(const QString& key) const
{
    // A key that has been handled stays hidden even if a new status arrives for it later.
    const auto status = m_fileStatus.constFind(key);
    if (status == m_fileStatus.cend() || m_handledKeys.contains(key))
        return std::nullopt;
    const auto progress = m_fileProgress.constFind(key);
    const bool hasProgress = progress != m_fileProgress.cend();
    // A complete file is listed only while it still has a progress value: "done" with 1.0 is
    // shown, and "done" with no progress is not.
    if (isCompleteStatus(status.value()) && !hasProgress)
        return std::nullopt;
    return UploadRowsModel::Row { key, status.value(),
        hasProgress ? std::optional<double>(progress.value()) : std::nullopt, m_fadingUploadKeys.contains(key) };
}

void BackupViewModel::publishUploadRows(const QStringList& keys)
{
    Q_EMIT fileStatusChanged();
    Q_EMIT fileProgressChanged();
    refreshUploadRows(keys);
}

// Each key gets one change, and a missing row means removal. The visible-keys signal fires only
// when the model reports that something changed.
void BackupViewModel::refreshUploadRows(const QStringList& keys)
{
    QList<UploadRowsModel::Change> changes;
    changes.reserve(keys.size());
    for (const QString& key : keys)
        changes.append({ key, uploadRow(key) });
    if (m_uploadRows.apply(std::move(changes)))
        Q_EMIT visibleUploadKeysChanged();
}

QStringList BackupViewModel::fadingUploadKeys() const
{
    QStringList keys(m_fadingUploadKeys.cbegin(), m_fadingUploadKeys.cend());
    // Sorted because set order is unspecified, which gives the list a stable order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

void BackupViewModel::resetFileState()
{
    m_fileStatus.clear();
    m_fileProgress.clear();
    // Handled keys are cleared as well, so a file handled in the previous run can be listed again.
    m_handledKeys.clear();
    m_fileFinishedAt.clear();
    m_retirementTimer.stop();
    if (!m_fadingUploadKeys.isEmpty()) {
        m_fadingUploadKeys.clear();
        Q_EMIT fadingUploadKeysChanged();
    }
    Q_EMIT fileStatusChanged();
    Q_EMIT fileProgressChanged();
    if (!m_uploadRows.rows().isEmpty()) {
        m_uploadRows.clear();
        Q_EMIT visibleUploadKeysChanged();
    }
}

void BackupViewModel::applyCoalescedUpdates(
    const QHash<QString, QString>& status, const QHash<QString, double>& progress)
{
    if (status.isEmpty() && progress.isEmpty())
        return;
    const QDateTime now = m_services.clock().now();
    QSet<QString> changed;
    changed.reserve(status.size() + progress.size());
    for (auto it = status.cbegin(); it != status.cend(); ++it) {
        m_fileStatus.insert(it.key(), it.value());
        changed.insert(it.key());
        // A row retires counting from the moment its file finished, whatever arrives after.
        if (isFinishedStatus(it.value()) && !m_fileFinishedAt.contains(it.key()) && !m_handledKeys.contains(it.key()))
            m_fileFinishedAt.insert(it.key(), now);
    }
    for (auto it = progress.cbegin(); it != progress.cend(); ++it) {
        m_fileProgress.insert(it.key(), it.value());
        changed.insert(it.key());
    }
    // The timer runs while any finished file awaits retirement; retireFinishedRows stops it once
    // none is left.
    if (!m_fileFinishedAt.isEmpty() && !m_retirementTimer.isActive())
        m_retirementTimer.start();
    publishUploadRows(QStringList(changed.cbegin(), changed.cend()));
}

void BackupViewModel::retireFinishedRows()
{
    const QDateTime now = m_services.clock().now();
    QStringList gone;
    QStringList fading;
    for (auto it = m_fileFinishedAt.cbegin(); it != m_fileFinishedAt.cend(); ++it) {
        // With fade delay F = rowFadeAfterMs and removal delay R = rowRemoveAfterFadeMs: elapsed
        // time from F up to F+R−1 marks the row fading, and F+R or more removes it.
        const qint64 elapsed = it.value().msecsTo(now);
        if (elapsed >= rowFadeAfterMs + rowRemoveAfterFadeMs)
            gone.append(it.key());
        else if (elapsed >= rowFadeAfterMs && !m_fadingUploadKeys.contains(it.key()))
            fading.append(it.key());
    }
    for (const QString& key : std::as_const(fading))
        m_fadingUploadKeys.insert(key);
    // Every row that retires on this tick leaves in one update of the tables and the list.
    bool fadingChanged = !fading.isEmpty();
    for (const QString& key : std::as_const(gone))
        fadingChanged = forgetRow(key) || fadingChanged;
    if (fadingChanged)
        Q_EMIT fadingUploadKeysChanged();
    // Fading rows are refreshed to show their new flag. Removed rows are published after forgetRow
    // has marked them handled, so uploadRow returns no row for them.
    refreshUploadRows(fading);
    if (!gone.isEmpty())
        publishUploadRows(gone);
    if (m_fileFinishedAt.isEmpty())
        m_retirementTimer.stop();
}

void BackupViewModel::markHandled(const QString& key)
{
    // Also keeps the key from starting retirement again, because applyCoalescedUpdates skips
    // handled keys.
    if (forgetRow(key))
        Q_EMIT fadingUploadKeysChanged();
    publishUploadRows({ key });
}

bool BackupViewModel::forgetRow(const QString& key)
{
    // The key stays handled until resetFileState. The return value tells whether the key was
    // fading, so callers emit the fading signal only then.
    m_handledKeys.insert(key);
    m_fileStatus.remove(key);
    m_fileProgress.remove(key);
    m_fileFinishedAt.remove(key);
    return m_fadingUploadKeys.remove(key);
}

} // namespace tarnwick
