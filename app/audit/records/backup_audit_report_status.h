#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// The outcome of an audit report.
enum class BackupAuditReportStatus {
    completed, // assembled and no file failed
    partial, // assembled, but at least one file was given up
    failed, // the job failed; no inventory
    empty, // assembled, but no audited root held a file with a revision at or before the cutoff
};

QString rawValue(BackupAuditReportStatus status);
std::optional<BackupAuditReportStatus> backupAuditReportStatus(const QString& rawValue);

} // namespace tarnwick
