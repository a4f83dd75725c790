#include "app/audit/jobs/audit_report_assembler.h"

#include "app/audit/audit_collation.h"
#include "app/audit/audit_report_wording.h"
#include "app/services/app_logger.h"
#include "core/clock.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tarnwick {

namespace {

// The sort key of a file: its relative path when it has one, else its name.
const QString& fileSortKey(const BackupAuditReportFile& file)
{
    return file.relativePath && !file.relativePath->isEmpty() ? *file.relativePath : file.fileName;
}

} // namespace

BackupAuditReport AuditReportAssembler::assembleReport(const QString& jobID, const QDateTime& snapshotCutoff,
    const QDateTime& inventoryCompletedAt, const std::optional<QString>& frequencyLabel,
    const QList<BackupAuditFrozenRevisionRow>& rows, int failedFileCount)
{
    return assembleReport(jobID, snapshotCutoff, inventoryCompletedAt, frequencyLabel, rows, failedFileCount,
        BackupAuditBookmarkCatalog::entries());
}

BackupAuditReport AuditReportAssembler::assembleReport(const QString& jobID, const QDateTime& snapshotCutoff,
    const QDateTime& inventoryCompletedAt, const std::optional<QString>& frequencyLabel,
    const QList<BackupAuditFrozenRevisionRow>& rows, int failedFileCount,
    const QList<BackupAuditBookmarkCatalog::Entry>& entries)
{
    // Grouped in file order: root name, then remote file id.
    QStringList bookmarkNames;
    QHash<QString, QStringList> fileIDsByBookmark;
    QHash<QString, QHash<QString, QList<const BackupAuditFrozenRevisionRow*>>> rowsByBookmark;
    QSet<QString> seen;
    for (const BackupAuditFrozenRevisionRow& row : rows) {
        if (seen.contains(row.revisionKey()))
            continue;
        seen.insert(row.revisionKey());
        if (!rowsByBookmark.contains(row.bookmarkName))
            bookmarkNames.append(row.bookmarkName);
        auto& files = rowsByBookmark[row.bookmarkName];
        if (!files.contains(row.remoteFileID))
            fileIDsByBookmark[row.bookmarkName].append(row.remoteFileID);
        files[row.remoteFileID].append(&row);
    }
    std::stable_sort(bookmarkNames.begin(), bookmarkNames.end(), &AuditCollation::caseInsensitiveLess);

    BackupAuditReport report;
    for (const QString& name : std::as_const(bookmarkNames)) {
        BackupAuditReportBookmark bookmark;
        bookmark.name = name;
        for (const QString& fileID : std::as_const(fileIDsByBookmark[name])) {
            QList<const BackupAuditFrozenRevisionRow*> fileRows = rowsByBookmark[name][fileID];
            std::stable_sort(fileRows.begin(), fileRows.end(),
                [](const BackupAuditFrozenRevisionRow* left, const BackupAuditFrozenRevisionRow* right) {
                    return left->revisionTimestamp > right->revisionTimestamp;
                });
            const BackupAuditFrozenRevisionRow& newest = *fileRows.first();
            BackupAuditReportFile file;
            file.remoteFileID = fileID;
            file.fileName = newest.displayName;
            file.fileIdentifier = newest.fileIdentifier;
            if (newest.fileIdentifier)
                file.relativePath = BackupAuditBookmarkCatalog::relativePath(*newest.fileIdentifier, name, entries);
            const qsizetype count = fileRows.size();
            for (qsizetype position = 0; position < count; ++position) {
                const BackupAuditFrozenRevisionRow& row = *fileRows.at(position);
                file.versions.append(BackupAuditReportVersion { row.revisionID,
                    row.versionLabel.isEmpty() ? QStringLiteral("Version ") + QString::number(count - position)
                                               : row.versionLabel,
                    row.remoteFileID, row.sizeBytes, row.revisionTimestamp, row.encryption });
            }
            bookmark.versionCount += static_cast<int>(file.versions.size());
            bookmark.files.append(std::move(file));
        }
        std::stable_sort(bookmark.files.begin(), bookmark.files.end(),
            [](const BackupAuditReportFile& left, const BackupAuditReportFile& right) {
                return AuditCollation::standardLess(fileSortKey(left), fileSortKey(right));
            });
        bookmark.fileCount = static_cast<int>(bookmark.files.size());
        report.totalFiles += bookmark.fileCount;
        report.totalVersions += bookmark.versionCount;
        report.bookmarks.append(std::move(bookmark));
    }
    report.totalBookmarks = static_cast<int>(report.bookmarks.size());

    if (report.bookmarks.isEmpty())
        report.status = BackupAuditReportStatus::empty;
    else if (failedFileCount > 0)
        report.status = BackupAuditReportStatus::partial;
    else
        report.status = BackupAuditReportStatus::completed;
    report.id = jobID;
    report.snapshotCutoff = snapshotCutoff;
    report.inventoryCompletedAt = inventoryCompletedAt;
    report.reportCompletedAt = Clock::shared().now();
    report.frequencyLabel = frequencyLabel;
    report.disclaimer = AuditReportWording::disclaimer(snapshotCutoff, inventoryCompletedAt);
    report.viewed = false;
    return report;
}

void AuditReportAssembler::logWarnings(int discoveredCount, int failedFileCount, qsizetype rowCount)
{
    if (discoveredCount >= 1 && failedFileCount == 0 && rowCount == 0) {
        AppLogger::log(QStringLiteral("[BackupAuditReport] warning: ") + QString::number(discoveredCount)
                + QStringLiteral(" files found but no revisions ≤ snapshot cutoff"),
            LogLevel::Warn);
    } else if (failedFileCount >= 1) {
        AppLogger::log(QStringLiteral("[BackupAuditReport] completed with ") + QString::number(failedFileCount)
                + QStringLiteral(" skipped files"),
            LogLevel::Warn);
    }
}

} // namespace tarnwick
