#pragma once

#include <QString>

namespace tarnwick {

struct BackupAuditReport;

// Writes one audit report as CSV (AuditReportCSV) to a file chosen by the user: into a temporary file beside it,
// renamed over it only once complete, so a failed write (a read-only folder, a full disk) leaves the file that was
// there untouched. Blocking: run it off the main thread.
class AuditCsvExport {
public:
    AuditCsvExport() = delete;

    // True when the whole file is in place.
    static bool write(const BackupAuditReport& report, const QString& path);
    // "Tarnwick-Audit-" + the report's completion date in the local time zone ("yyyy-MM-dd") + ".csv".
    static QString fileName(const BackupAuditReport& report);
};

} // namespace tarnwick
