#include "helper/audit_due_check.h"

#include "helper/interim_audit_schedule.h"

namespace tarnwick::helper {

AuditDueCheck AuditDueCheck::shared()
{
    // PLUG-IN POINT of the application's audit schedule. Until it is linked here, InterimAuditSchedule stands in
    // with the same rules; once the shared schedule is available these two lines become
    //   return { [](auto& now, auto& defaults, bool catchUp, auto& zone)
    //              { return AuditReportSchedule::isDue(now, defaults, catchUp, zone); },
    //            &AuditReportSchedule::currentDueSlot };
    // and interim_audit_schedule.* go away.
    return { &InterimAuditSchedule::isDue, &InterimAuditSchedule::currentDueSlot };
}

} // namespace tarnwick::helper
