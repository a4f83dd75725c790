#pragma once

#include "app/audit/store/backup_audit_report_store.h"
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick {

// The "Audit Reporting" row of the settings: the Enable switch of scheduled audit reports, when the last report was
// made, a warning about a job paused for long, the running job's progress or why its start was put off, and
// "Generate Report Now" or "Cancel". It reads the audit settings again when they or the job's state change and
// every 2 seconds. Main thread.
class AuditReportingRowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(QString lastGeneratedText READ lastGeneratedText NOTIFY changed)
    Q_PROPERTY(QString staleJobWarningText READ staleJobWarningText NOTIFY changed)
    Q_PROPERTY(bool generationInProgress READ generationInProgress NOTIFY changed)
    // The progress of the running job, else the deferral reason, else empty (no status line).
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusIsDeferral READ statusIsDeferral NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString caption READ caption CONSTANT)
    // The date format of "Last Generated:" ("YMD", "DMY" or "MDY"); empty for the stored one. The settings window
    // hands in the format being edited.
    Q_PROPERTY(QString dateFormatKey READ dateFormatKey WRITE setDateFormatKey NOTIFY changed)
public:
    static constexpr int staleAfterDays = 30;
    static QString title() { return QStringLiteral("Audit Reporting"); }
    // Four paragraphs, an empty line between them.
    static QString description();
    static QString caption() { return QStringLiteral("Default: Disabled"); }

    struct Services {
        // The store whose summaries give the last generation time.
        BackupAuditReportStore* store = nullptr;
        std::function<void(const QString& frequencyLabel)> startJob;
        std::function<void()> cancelJob;
        // The last checkpoint (else the start) of a job paused more than 30 days ago; none without one.
        std::function<std::optional<QDateTime>()> stalePausedJobSince;
        std::function<QDateTime()> now;
        std::function<QString()> dateFormat;
        std::chrono::milliseconds pollInterval { 2000 };

        static Services live();
    };

    explicit AuditReportingRowModel(QObject* parent = nullptr);
    AuditReportingRowModel(Services services, QObject* parent = nullptr);

    bool enabled() const { return m_enabled; }
    // Stores the switch and announces the changed settings.
    void setEnabled(bool enabled);
    QString lastGeneratedText() const;
    QString staleJobWarningText() const;
    bool generationInProgress() const { return m_generationInProgress; }
    QString statusText() const;
    bool statusIsDeferral() const;
    QString dateFormatKey() const { return m_dateFormatKey; }
    void setDateFormatKey(const QString& key);

    // Starts a job under the stored frequency's label; the job runner records a deferral itself.
    Q_INVOKABLE void generateReportNow();
    Q_INVOKABLE void cancel();
    // Reads the enable switch and the job's state again.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();

private:
    Services m_services;
    QPointer<BackupAuditReportStore> m_store;
    bool m_enabled = false;
    bool m_generationInProgress = false;
    std::optional<QString> m_generationPhase;
    std::optional<QString> m_deferredReason;
    QString m_dateFormatKey;
    QTimer m_pollTimer;
};

} // namespace tarnwick
