#include "helper/audit_due_check.h"

#include "core/scheduler/audit_report_schedule.h"

namespace tarnwick::helper {

AuditDueCheck AuditDueCheck::shared()
{
    return { [](const QDateTime& now, const SharedDefaults& defaults, bool catchUp, const QTimeZone& calendar) {
                return AuditReportSchedule::isDue(now, defaults, catchUp, calendar);
            },
        &AuditReportSchedule::currentDueSlot };
}

} // namespace tarnwick::helper
