#pragma once

#include "app/audit/records/backup_audit_report_summary.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/reports/audit_reports_services.h"
#include "app/services/messages/window_overlay.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

struct BackupAuditReport;

// The audit reports screen over the audit report store: the stored reports, newest first (the first list arrives
// after construction, through the event loop), the state of a running audit job read every 2 seconds, the CSV
// export of one report through a save panel (written off the main thread, atomically), the deletion of one report,
// marking all viewed and clearing the history. Outcomes are toasts. Main thread.
class BackupAuditReportsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // One map per report: id, dateText, isPartial, countText, viewed.
    Q_PROPERTY(QVariantList summaries READ summaryRows NOTIFY summariesChanged)
    Q_PROPERTY(int summaryCount READ summaryCount NOTIFY summariesChanged)
    Q_PROPERTY(QString firstSummaryID READ firstSummaryID NOTIFY summariesChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY generationChanged)
    // Empty without a progress text.
    Q_PROPERTY(QString generationPhase READ generationPhaseText NOTIFY generationChanged)
    Q_PROPERTY(QString exportingReportID READ exportingReportID NOTIFY exportingReportIDChanged)
    Q_PROPERTY(QString deletingReportID READ deletingReportID NOTIFY deletingReportIDChanged)
    Q_PROPERTY(QString dateFormat READ dateFormat NOTIFY dateFormatChanged)
    Q_PROPERTY(tarnwick::WindowOverlay* overlay READ overlay CONSTANT)
public:
    explicit BackupAuditReportsViewModel(QObject* parent = nullptr);
    BackupAuditReportsViewModel(
        BackupAuditReportStore* store, AuditReportsServices services, QObject* parent = nullptr);
    ~BackupAuditReportsViewModel() override;

    const QList<BackupAuditReportSummary>& summaries() const { return m_summaries; }
    QVariantList summaryRows() const;
    int summaryCount() const { return int(m_summaries.size()); }
    QString firstSummaryID() const;
    bool isGenerating() const { return m_isGenerating; }
    const std::optional<QString>& generationPhase() const { return m_generationPhase; }
    QString generationPhaseText() const { return m_generationPhase.value_or(QString()); }
    const QString& exportingReportID() const { return m_exportingReportID; }
    const QString& deletingReportID() const { return m_deletingReportID; }
    const QString& dateFormat() const { return m_dateFormat; }
    WindowOverlay* overlay() const;
    BackupAuditReportStore* store() const { return m_store; }

    // Reads whether a job runs and its progress text; the revision counters, when stored, make the text here.
    Q_INVOKABLE void refreshGenerationStatus();
    // One export at a time: reads the stored report, asks where to save it, writes the CSV and marks it viewed.
    Q_INVOKABLE void exportCSV(const QString& reportID);
    // One deletion at a time; a failure is a toast.
    Q_INVOKABLE void deleteReport(const QString& reportID);
    Q_INVOKABLE void markAllViewed();
    // Removes every stored report; the toast says whether all of them went.
    Q_INVOKABLE void clearHistory();
    // The delete panel's message for one report, its date as its row shows it.
    Q_INVOKABLE QString deleteMessage(const QString& reportID) const;

    // The export as it runs after the save panel; finishes when the file is written (or not).
    QCoro::Task<void> exportTask(QString reportID);

Q_SIGNALS:
    void summariesChanged();
    void generationChanged();
    void exportingReportIDChanged();
    void deletingReportIDChanged();
    void dateFormatChanged();

private:
    void mirror();
    void refreshDateFormat();
    void setExportingReportID(const QString& reportID);
    void setDeletingReportID(const QString& reportID);
    QCoro::Task<void> runExport(BackupAuditReport report, QString reportID);

    QPointer<BackupAuditReportStore> m_store;
    AuditReportsServices m_services;
    QList<BackupAuditReportSummary> m_summaries;
    bool m_isGenerating = false;
    std::optional<QString> m_generationPhase;
    QString m_exportingReportID;
    QString m_deletingReportID;
    QString m_dateFormat;
    QTimer m_settingsTimer;
};

} // namespace tarnwick
