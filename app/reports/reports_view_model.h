#pragma once

#include "app/reports/report_screen_services.h"
#include "app/services/messages/window_overlay.h"
#include "core/reports/backup_report.h"
#include "core/reports/reports_store.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// The activity reports screen and its detail overlay over the activity-report store: the store's reports, newest
// first, mirrored on the main thread (the first list arrives after construction, through the event loop), marking
// them viewed and clearing the history, which says whether it worked. Main thread.
class ReportsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // One map per report as a row shows it (ActivityReportPresentation::row).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY reportsChanged)
    Q_PROPERTY(int reportCount READ reportCount NOTIFY reportsChanged)
    // The newest report's id; empty without reports. The list scrolls to the top when it changes to another id.
    Q_PROPERTY(QString firstReportID READ firstReportID NOTIFY reportsChanged)
    Q_PROPERTY(QString dateFormat READ dateFormat NOTIFY dateFormatChanged)
    Q_PROPERTY(tarnwick::WindowOverlay* overlay READ overlay CONSTANT)
public:
    // Over the process's store, with the live toast, preference and link opener.
    explicit ReportsViewModel(QObject* parent = nullptr);
    ReportsViewModel(ReportsStore* store, ReportScreenServices services, QObject* parent = nullptr);

    const QList<BackupReport>& reports() const { return m_reports; }
    QVariantList rows() const;
    int reportCount() const { return int(m_reports.size()); }
    QString firstReportID() const;
    const QString& dateFormat() const { return m_dateFormat; }
    WindowOverlay* overlay() const;
    ReportsStore* store() const { return m_store; }

    // Asks the store to mark one report viewed, unless the mirrored copy is viewed already or the id is unknown.
    // The store is asked after the caller has returned.
    Q_INVOKABLE void markViewed(const QString& reportID);
    Q_INVOKABLE void markAllViewed();
    // Clears the store's history; the toast tells whether it went.
    Q_INVOKABLE void clearActivity();
    // The detail overlay of one report (ActivityReportPresentation::detail); empty for an unknown id.
    Q_INVOKABLE QVariantMap detail(const QString& reportID) const;
    // Opens the export link found in a report's notes: only an http or https address.
    Q_INVOKABLE bool openExportLink(const QString& reportID);

Q_SIGNALS:
    void reportsChanged();
    // Another screen or the tray asked for one report's detail.
    void detailRequested(const QString& reportID);
    void dateFormatChanged();

private:
    void mirror();
    void refreshDateFormat();
    const BackupReport* find(const QString& reportID) const;

    QPointer<ReportsStore> m_store;
    ReportScreenServices m_services;
    QList<BackupReport> m_reports;
    QString m_dateFormat;
};

} // namespace tarnwick
