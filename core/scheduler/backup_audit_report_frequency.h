#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

class SharedDefaults;

// How often scheduled audit reports run. The raw value is what "auditReports.frequency" stores; the label is shown
// in the schedule pickers and recorded in each job and report.
class BackupAuditReportFrequency {
public:
    enum Value { none, weekly, biweekly, monthly };

    constexpr BackupAuditReportFrequency(Value value = none)
        : m_value(value)
    {
    }

    // No frequency for any text but the four raw values (compared exactly).
    static std::optional<BackupAuditReportFrequency> fromRawValue(const QString& text);
    // The stored "auditReports.frequency"; none when absent or unknown.
    static BackupAuditReportFrequency stored(const SharedDefaults& defaults);
    static QList<BackupAuditReportFrequency> allCases();

    Value value() const { return m_value; }
    // "none", "weekly", "biweekly", "monthly".
    QString rawValue() const;
    // "None", "Every week", "Every 2 weeks", "Every month".
    QString label() const;

    bool operator==(const BackupAuditReportFrequency&) const = default;

private:
    Value m_value;
};

} // namespace tarnwick
