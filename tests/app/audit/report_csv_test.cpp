#include "app/audit/export/audit_report_csv.h"
#include "app/audit/records/backup_audit_report.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

QDateTime utc(int month, int day, int hour)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, 0), QTimeZone::utc());
}

BackupAuditReportVersion version(const char* label, std::optional<qint64> size, BackupAuditEncryptionDisplay encryption)
{
    return BackupAuditReportVersion { QStringLiteral("rev"), QString::fromUtf8(label), QStringLiteral("F"), size,
        utc(2, 1, 9), encryption };
}

BackupAuditReportFile file(const char* name, std::optional<QString> relativePath, std::optional<QString> identifier,
    QList<BackupAuditReportVersion> versions)
{
    return BackupAuditReportFile { QStringLiteral("F"), QString::fromUtf8(name), std::move(relativePath),
        std::move(identifier), std::move(versions) };
}

} // namespace

TEST(AuditReportCSV, GoldenOutput)
{
    BackupAuditReport report;
    report.id = QStringLiteral("8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F");
    report.snapshotCutoff = utc(3, 2, 2);
    report.reportCompletedAt = QDateTime(QDate(2026, 3, 2), QTime(2, 5, 7, 900), QTimeZone::utc());
    const auto plain = BackupAuditEncryptionDisplay::notEncrypted;
    report.bookmarks = {
        BackupAuditReportBookmark { QStringLiteral("Docs"), 0, 0,
            {
                file("file10.txt", std::nullopt, std::nullopt, { version("Version 1", 10, plain) }),
                file("zzz.txt", QStringLiteral("a/zzz.txt"), QStringLiteral("/home/u/Docs/a/zzz.txt"),
                    { version("Version 2", 2048, BackupAuditEncryptionDisplay::encrypted),
                        version("Version 1", std::nullopt, BackupAuditEncryptionDisplay::unknown) }),
                file("file2.txt", QString(), std::nullopt, { version("Version 1", 0, plain) }),
                file("a,b \"quoted\".txt", std::nullopt, std::nullopt, { version("Version 1", 1, plain) }),
                file("line\nbreak.txt", std::nullopt, std::nullopt, { version("Version 1", 1, plain) }),
                file("carriage\rreturn.txt", std::nullopt, std::nullopt, { version("Version 1", 1, plain) }),
                file("=HYPERLINK(\"x\").txt", std::nullopt, QStringLiteral("-rm"), { version("Version 1", 1, plain) }),
                file("@sum.txt", std::nullopt, QStringLiteral("+1,2"), { version("Version 1", 1, plain) }),
                file("no versions.txt", std::nullopt, std::nullopt, {}),
            } },
        BackupAuditReportBookmark { QStringLiteral("Empty"), 0, 0, {} },
    };
    // Files in the file browser's order: symbols, then letters case-insensitively, digit runs by value.
    const QByteArray expected
        = "Tarnwick backup audit export. Generated from stored immutable report snapshot.\n"
          "report_id,generated_at,snapshot_cutoff,bookmark_name,file_name,file_identifier,version_label,"
          "encrypted_status,size_bytes,backup_timestamp\n"
          "8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F,2026-03-02T02:05:07Z,2026-03-02T02:00:00Z,Docs,'@sum.txt,\"'+1,2\","
          "Version 1,Not encrypted,1,2026-02-01T09:00:00Z\n"
          "8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F,2026-03-02T02:05:07Z,2026-03-02T02:00:00Z,Docs,\"'=HYPERLINK(\"\"x\"\")"
          ".txt\",'-rm,Version 1,Not encrypted,1,2026-02-01T09:00:00Z\n"
          "8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F,2026-03-02T02:05:07Z,2026-03-02T02:00:00Z,Docs,\"a,b "
          "\"\"quoted\"\".txt\",,Version 1,Not encrypted,1,2026-02-01T09:00:00Z\n"
          "8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F,2026-03-02T02:05:07Z,2026-03-02T02:00:00Z,Docs,zzz.txt,/home/u/Docs/a/"
          "zzz.txt,Version 2,Encrypted,2048,2026-02-01T09:00:00Z\n"
          "8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F,2026-03-02T02:05:07Z,2026-03-02T02:00:00Z,Docs,zzz.txt,/home/u/Docs/a/"
          "zzz.txt,Version 1,Unknown,,2026-02-01T09:00:00Z\n"
          "8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F,2026-03-02T02:05:07Z,2026-03-02T02:00:00Z,Docs,\"carriage\rreturn."
          "txt\",,Version 1,Not encrypted,1,2026-02-01T09:00:00Z\n"
          "8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F,2026-03-02T02:05:07Z,2026-03-02T02:00:00Z,Docs,file2.txt,,Version "
          "1,Not encrypted,0,2026-02-01T09:00:00Z\n"
          "8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F,2026-03-02T02:05:07Z,2026-03-02T02:00:00Z,Docs,file10.txt,,Version "
          "1,Not encrypted,10,2026-02-01T09:00:00Z\n"
          "8C2F0D6A-1E5B-4C1D-9F00-3A7B2C4D5E6F,2026-03-02T02:05:07Z,2026-03-02T02:00:00Z,Docs,\"line\nbreak.txt\",,"
          "Version 1,Not encrypted,1,2026-02-01T09:00:00Z";
    EXPECT_EQ(AuditReportCSV::make(report).toStdString(), expected.toStdString());
}

TEST(AuditReportCSV, AReportWithoutVersionsHasTheTwoLeadingLinesOnly)
{
    BackupAuditReport report;
    report.bookmarks = { BackupAuditReportBookmark {
        QStringLiteral("Docs"), 0, 0, { file("a.txt", std::nullopt, std::nullopt, {}) } } };
    EXPECT_EQ(AuditReportCSV::make(report), (AuditReportCSV::titleLine + u'\n' + AuditReportCSV::headerLine).toUtf8());
}

TEST(AuditReportCSV, CellsThatASpreadsheetWouldRunAsAFormulaAreWrittenAsText)
{
    struct Case {
        const char* label;
        QString field;
        QString written;
    };
    const std::vector<Case> cases {
        { "equals", QStringLiteral("=1+1"), QStringLiteral("'=1+1") },
        { "plus", QStringLiteral("+1"), QStringLiteral("'+1") },
        { "minus", QStringLiteral("-2"), QStringLiteral("'-2") },
        { "at", QStringLiteral("@SUM(A1)"), QStringLiteral("'@SUM(A1)") },
        { "tab", QStringLiteral("\t=cmd|' /C calc'!A0"), QStringLiteral("'\t=cmd|' /C calc'!A0") },
        { "carriage return, which is quoted too", QStringLiteral("\r=1"), QStringLiteral("\"'\r=1\"") },
        { "a formula character later on is plain text", QStringLiteral("a=b"), QStringLiteral("a=b") },
        { "a leading space is left alone", QStringLiteral(" =1"), QStringLiteral(" =1") },
        { "empty", QString(), QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AuditReportCSV::escapeField(c.field), c.written);
    }
}
