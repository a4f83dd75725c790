#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

struct BackupAuditReport;

// A report's file, without the whole document in memory at once: a report of a large backup holds hundreds of
// thousands of versions, whose JSON tree would take several times the report's own size.
class AuditReportFile {
public:
    AuditReportFile() = delete;

    // Writes `report` to `path` atomically as compact JSON, one file of the report at a time. Throws FileSystemError.
    static void write(const BackupAuditReport& report, const QString& path);

    // The report's completion date as its file gives it, read in pieces; nothing when the file cannot be read, is no
    // JSON object, or has no readable "reportCompletedAt". Says nothing about whether the rest of the file decodes.
    static std::optional<QDateTime> completedAt(const QString& path);
};

} // namespace tarnwick
