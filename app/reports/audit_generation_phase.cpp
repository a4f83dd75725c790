#include "app/reports/audit_generation_phase.h"

#include "app/audit/audit_report_wording.h"
#include "app/audit/settings/audit_report_settings.h"

namespace tarnwick {

std::optional<QString> currentAuditGenerationPhase(const QDateTime& now)
{
    const std::optional<qint64> done = AuditReportSettings::generationRevisionDone();
    const std::optional<qint64> total = done ? AuditReportSettings::generationRevisionTotal() : std::nullopt;
    if (done && total)
        return AuditReportWording::fetchingVersionsText(
            *done, *total, AuditReportSettings::generationLastProgressAt(), now);
    return AuditReportSettings::generationPhase();
}

} // namespace tarnwick
