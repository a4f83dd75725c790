#pragma once

#include "core/reports/backup_report.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

class ReportsStore;

// The sidebar's counter of unread activity reports: how many, and coloured by the worst among them.
class ReportsBadgeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // "success", "warning", "error", or empty without a badge.
    Q_PROPERTY(QString severity READ severity NOTIFY changed)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
public:
    // Over the shared store unless one is given.
    explicit ReportsBadgeModel(QObject* parent = nullptr);
    ReportsBadgeModel(ReportsStore* store, QObject* parent);

    // The same answers for a list of reports, without a store.
    void setReports(const QList<BackupReport>& reports);

    bool isVisible() const { return !m_severity.isEmpty(); }
    int count() const { return m_count; }
    QString text() const;
    QString severity() const { return m_severity; }
    QString accessibilityLabel() const;

Q_SIGNALS:
    void changed();

private:
    void reload();

    QPointer<ReportsStore> m_store;
    int m_count = 0;
    QString m_severity;
};

} // namespace tarnwick
