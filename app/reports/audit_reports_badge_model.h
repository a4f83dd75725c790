#pragma once

#include "app/audit/store/backup_audit_report_store.h"
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// The round counter of stored audit reports not viewed yet: the count up to 9, then "9+"; nothing without one.
class AuditReportsBadgeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
public:
    // Over the process's store.
    explicit AuditReportsBadgeModel(QObject* parent = nullptr);
    AuditReportsBadgeModel(BackupAuditReportStore* store, QObject* parent);

    bool isVisible() const { return m_count >= 1; }
    int count() const { return m_count; }
    QString text() const;
    // Names the true count, not the clipped one.
    QString accessibilityLabel() const;

    // The answers for a count, without a store.
    void setCount(int count);

Q_SIGNALS:
    void changed();

private:
    void reload();

    QPointer<BackupAuditReportStore> m_store;
    int m_count = 0;
};

} // namespace tarnwick
