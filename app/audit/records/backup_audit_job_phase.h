#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// Where an audit job stands; the raw texts are what "job.json" stores under "phase", which the scheduler helper
// reads too.
enum class BackupAuditJobPhase {
    discoveringFiles,
    fetchingRevisions,
    assembling,
    completed,
    failed,
    paused,
    cancelled
};

QString rawValue(BackupAuditJobPhase phase);
// Exact texts only: "Paused" is no phase.
std::optional<BackupAuditJobPhase> backupAuditJobPhase(const QString& rawValue);

} // namespace tarnwick
