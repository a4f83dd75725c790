#pragma once

#include "core/core_tarnwick_constants.h"
#include "core/reports/backup_report.h"
#include "core/serial_queue.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>

namespace tarnwick {

// The activity-report history both programs share, newest first by insertion, in "reports.json": at most 50 reports,
// none older than 90 days.
//
// Changes of this process run one at a time on a serial queue. Each takes an exclusive lock on "reports.lock" beside
// the file, re-reads the file, applies itself and rewrites the whole file atomically, so a report the other program
// added in the meantime is kept; then it posts a cross-process notification, and every live store, in both programs
// and including the one that saved, re-reads the file. The interface's copy, reports(), changes only on the thread
// the store lives on (the main thread).
class ReportsStore : public QObject {
    Q_OBJECT
public:
    static constexpr int maxReports = CoreTarnwickConstants::maxStoredReports;
    static inline const QString changeNotificationName = QStringLiteral("com.quorvane.Tarnwick.data.reports.changed");
    static inline const QString queueLabel = QStringLiteral("com.quorvane.Tarnwick.ReportsStore");

    // The process-wide store, created on first use and never released.
    static ReportsStore& shared();

    // Keeps the history where the product does (see defaultStoreURL()).
    ReportsStore();
    // Keeps the history in `storeURL`. A preview store starts empty, never reads the file and observes nothing.
    explicit ReportsStore(QString storeURL, bool forPreviews = false);
    ~ReportsStore() override;

    // Newest first; empty until the first load has been handed over.
    const QList<BackupReport>& reports() const { return m_reports; }
    qsizetype unviewedCount() const;
    const QString& storeURL() const { return m_storeURL; }

    // Each returns once the file has been written (or the write has failed) and the notification posted. None of them
    // fails: a failed save is reported on standard output and the change stays in memory for the next save.
    void add(const BackupReport& report);
    void markAllViewed();
    void setViewed(const QUuid& reportID, bool viewed);
    // Empties the history; false when the emptied file could not be written. The history then stays as it was, in
    // memory too, rather than look cleared until the next start reads it back.
    bool clearAll();
    // add() off the calling thread.
    QCoro::Task<void> addAsync(BackupReport report);

    // "reports_preview.json" in the temporary folder for previews (PreviewMode); otherwise "reports.json" in the
    // shared container, or under "Library/Application Support/Tarnwick" of the Documents folder without one.
    static QString defaultStoreURL();

Q_SIGNALS:
    void reportsAboutToChange();
    void reportsChanged();

private:
    // Changes the history in place; answers whether the file must be written.
    using Change = std::function<bool(QList<BackupReport>&)>;

    void load();
    // The history on disk: empty when the file is missing or unreadable; unreadable entries are skipped.
    QList<BackupReport> readHistory() const;
    bool pruneExpired();
    bool save();
    void publish();
    // What becomes of a change whose save failed.
    enum class WhenUnsaved { keepForNextSave, drop };
    // Under the lock: the file as it is now, the changes a failed save left over, then `change` (may be empty);
    // pruned, written and published when anything is to be written. False when that write failed.
    bool commit(const Change& change, WhenUnsaved whenUnsaved = WhenUnsaved::keepForNextSave);
    // The file's history with the changes a failed save left over applied again.
    void reloadWithUnsavedChanges();

    QList<BackupReport> m_reports;
    // Read and written only on m_queue.
    QList<BackupReport> m_internalReports;
    // Changes applied in memory whose save failed, in order; the next write applies them again on top of the file.
    QList<Change> m_unsavedChanges;
    const QString m_storeURL;
    const bool m_forPreviews;
    QMetaObject::Connection m_observer;
    // Last, so that it drains before the members its work uses go away.
    SerialQueue m_queue;
};

} // namespace tarnwick
