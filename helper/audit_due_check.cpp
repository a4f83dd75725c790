#include "helper/audit_due_check.h"

#include "helper/interim_audit_schedule.h"

namespace tarnwick::helper {

AuditDueCheck AuditDueCheck::shared()
{
    // PLUG-IN POINT of the application's audit schedule (core/scheduler/audit_report_schedule.h). Until the helper
    // links it, InterimAuditSchedule stands in. Once it is there, this body becomes
    //     return { [](const QDateTime& now, const SharedDefaults& defaults, bool catchUp, const QTimeZone& zone) {
    //                 return AuditReportSchedule::isDue(now, defaults, catchUp, zone);
    //             },
    //         &AuditReportSchedule::currentDueSlot };
    // and interim_audit_schedule.* go away.
    return { &InterimAuditSchedule::isDue, &InterimAuditSchedule::currentDueSlot };
}

} // namespace tarnwick::helper
