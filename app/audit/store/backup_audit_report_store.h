#pragma once

#include "app/audit/records/backup_audit_report.h"
#include "core/serial_queue.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tarnwick {

// The finished audit reports on disk: one JSON file per report in "BackupAuditReports", an index of their summaries
// ("backup-audit-reports-index.json") beside that folder, and 90 days of retention. The running jobs live in
// "BackupAuditReports/in-progress", which belongs to the job sidecar store.
//
// File work runs on the store's serial queue; the operations that change the store wait for it and throw their
// failures. The summaries, newest first, change on the thread the store lives on (the main thread). After every
// change the store posts a cross-process notification, on which every store in both programs reloads; a load that
// changes nothing posts none. Stores in both programs read and change the files under one lock file beside the index.
class BackupAuditReportStore : public QObject {
    Q_OBJECT
public:
    static inline const QString changeNotificationName
        = QStringLiteral("com.quorvane.Tarnwick.data.backupAuditReports.changed");
    static inline const QString queueLabel = QStringLiteral("com.quorvane.Tarnwick.BackupAuditReportStore");
    static constexpr int retentionDays = 90;

    // The process-wide store, created on first use and never released.
    static BackupAuditReportStore& shared();
    // Replaces what shared() answers; nullptr goes back to the process-wide store.
    static void setSharedForTesting(BackupAuditReportStore* store);

    // Keeps its files in `baseDirectory`; creates its folders, loads and observes changes.
    explicit BackupAuditReportStore(const QString& baseDirectory);
    ~BackupAuditReportStore() override;

    // The shared container, or "Library/Application Support/Tarnwick" in the Documents folder without one.
    static QString defaultBaseDirectory();

    const QString& indexURL() const { return m_indexURL; }
    const QString& reportsDirectoryURL() const { return m_reportsDirectoryURL; }
    const QString& inProgressDirectoryURL() const { return m_inProgressDirectoryURL; }
    QString reportFileURL(const QString& reportID) const;

    // Newest first; empty until the first load has been handed over.
    const QList<BackupAuditReportSummary>& summaries() const { return m_summaries; }
    int unviewedCount() const;

    // Loads again in the background.
    void reload();
    // Marks one report viewed in the background; an unknown or already viewed report changes nothing.
    void markViewed(const QString& reportID);

    // Writes the report file, puts its summary first in the index, publishes, announces and prunes. A report with
    // the same id is replaced. Throws when the report or the index cannot be written (a failed report write leaves
    // the index untouched).
    void save(const BackupAuditReport& report);
    // Throws when the report file cannot be removed or the index cannot be written.
    void deleteReport(const QString& reportID);
    // Removes every report and the index; the running jobs stay. Throws when a report file or the index could not be
    // removed: what the next load would list stays listed.
    void clearAll();
    // The stored report, or none when it is missing or unreadable.
    std::optional<BackupAuditReport> report(const QString& reportID);

    // Blocks until the queued work has run (tests and orderly shutdown).
    void waitUntilIdle() { m_queue.waitUntilIdle(); }

    // Replaces the removal of report files and the index, so tests can make one fail; an empty function restores it.
    using FileRemover = std::function<bool(const QString& path)>;
    static void setFileRemoverForTesting(FileRemover remover);

Q_SIGNALS:
    void summariesChanged();

private:
    struct Paths {
        QString index;
        QString reports;
        QString inProgress;
    };
    BackupAuditReportStore(const Paths& paths, bool forPreviews);
    static Paths pathsIn(const QString& baseDirectory);

    // Runs `work` on the queue, holding the files' lock, and waits; on the queue itself it runs at once.
    void onQueue(const std::function<void()>& work);
    // Runs `work` holding the lock that every store over these files, in either program, takes to read and change
    // them.
    void withFilesLocked(const std::function<void()>& work) const;

    void load();
    std::optional<QList<BackupAuditReportSummary>> readIndex() const;
    // The index, or the summaries rebuilt from the report files when it is missing, unreadable or empty.
    QList<BackupAuditReportSummary> indexOrRebuilt();
    void writeIndex(const QList<BackupAuditReportSummary>& summaries) const;
    QStringList reportFiles() const;
    std::optional<BackupAuditReport> readReport(const QString& path) const;
    QList<BackupAuditReportSummary> rebuildIndex();
    int pruneExpiredReports();
    void writeReportFile(const BackupAuditReport& report) const;
    void saveOnQueue(const BackupAuditReport& report);
    void markViewedOnQueue(const QString& reportID);
    void publishAndAnnounce(QList<BackupAuditReportSummary> summaries);
    void publish(QList<BackupAuditReportSummary> summaries);
    static bool removeFile(const QString& path);

    const QString m_indexURL;
    // Beside the index: "backup-audit-reports-index.lock".
    const QString m_lockURL;
    const QString m_reportsDirectoryURL;
    const QString m_inProgressDirectoryURL;
    QList<BackupAuditReportSummary> m_summaries;
    QMetaObject::Connection m_observer;
    // Last, so that it drains before the members its work uses go away.
    SerialQueue m_queue;
};

} // namespace tarnwick
