#include "app/audit/records/backup_audit_job_phase.h"

#include "app/audit/records/raw_value_table.h"

namespace tarnwick {

namespace {

constexpr RawValueEntry<BackupAuditJobPhase> phases[] = {
    { BackupAuditJobPhase::discoveringFiles, "discoveringFiles" },
    { BackupAuditJobPhase::fetchingRevisions, "fetchingRevisions" },
    { BackupAuditJobPhase::assembling, "assembling" },
    { BackupAuditJobPhase::completed, "completed" },
    { BackupAuditJobPhase::failed, "failed" },
    { BackupAuditJobPhase::paused, "paused" },
    { BackupAuditJobPhase::cancelled, "cancelled" },
};

} // namespace

QString rawValue(BackupAuditJobPhase phase)
{
    return rawValueIn(phases, phase);
}

std::optional<BackupAuditJobPhase> backupAuditJobPhase(const QString& rawValue)
{
    return valueForRawText(phases, rawValue);
}

} // namespace tarnwick
