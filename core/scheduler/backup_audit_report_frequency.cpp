#include "core/scheduler/backup_audit_report_frequency.h"

#include "core/platform/shared_defaults.h"
#include "core/scheduler/audit_report_preference_keys.h"

namespace tarnwick {

std::optional<BackupAuditReportFrequency> BackupAuditReportFrequency::fromRawValue(const QString& text)
{
    for (const BackupAuditReportFrequency frequency : allCases()) {
        if (frequency.rawValue() == text)
            return frequency;
    }
    return std::nullopt;
}

BackupAuditReportFrequency BackupAuditReportFrequency::stored(const SharedDefaults& defaults)
{
    const QVariant value = defaults.value(AuditReportPreferenceKeys::frequency);
    if (value.typeId() != QMetaType::QString)
        return none;
    return fromRawValue(value.toString()).value_or(none);
}

QList<BackupAuditReportFrequency> BackupAuditReportFrequency::allCases()
{
    return { none, weekly, biweekly, monthly };
}

QString BackupAuditReportFrequency::rawValue() const
{
    switch (m_value) {
    case weekly:
        return QStringLiteral("weekly");
    case biweekly:
        return QStringLiteral("biweekly");
    case monthly:
        return QStringLiteral("monthly");
    case none:
        break;
    }
    return QStringLiteral("none");
}

QString BackupAuditReportFrequency::label() const
{
    switch (m_value) {
    case weekly:
        return QStringLiteral("Every week");
    case biweekly:
        return QStringLiteral("Every 2 weeks");
    case monthly:
        return QStringLiteral("Every month");
    case none:
        break;
    }
    return QStringLiteral("None");
}

} // namespace tarnwick
