#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

struct BackupAuditReport;

// A stored audit report as comma-separated text: a title line, a header row, then one row for every stored version
// of every file of every audited root, repeating the report's identity and dates on each row. UTF-8 without a byte
// order mark, lines joined by single line feeds, no line break after the last line.
//
// A field holding a comma, double quote, line feed or carriage return is quoted, its quotes doubled. A field that
// starts with "=", "+", "-", "@", a tab or a carriage return gets a leading apostrophe, so a spreadsheet shows it as
// text instead of running it as a formula.
class AuditReportCSV {
public:
    AuditReportCSV() = delete;

    static inline const QString titleLine
        = QStringLiteral("Tarnwick backup audit export. Generated from stored immutable report snapshot.");
    static inline const QString headerLine = QStringLiteral("report_id,generated_at,snapshot_cutoff,bookmark_name,"
                                                            "file_name,file_identifier,version_label,encrypted_status,"
                                                            "size_bytes,backup_timestamp");

    static QByteArray make(const BackupAuditReport& report);
    static QString escapeField(const QString& text);
};

} // namespace tarnwick
