#pragma once

#include "core/reports/backup_report.h"

#include <QString>

#include <optional>

namespace tarnwick {

// The marker a backup run appends to a report's notes when it skipped folders whose access must be restored, and
// every user text made from it. A count of exactly 1 takes "folder", any other "folders".
class RestoreAccessReportFormatting {
public:
    static inline const QString allSkippedMarker = QStringLiteral("|restore-access:all-skipped");
    static inline const QString partialMarkerPrefix = QStringLiteral("|restore-access:partial:");

    // Notes unchanged when nothing was skipped; the all-skipped marker when nothing completed; else the partial
    // marker with the skipped count.
    static QString appendMarker(const QString& notes, qint64 completedFolderCount, qint64 skippedFolderCount);
    // The notification text after a run; empty when nothing was skipped.
    static QString summaryMessage(qint64 completedFolderCount, qint64 skippedFolderCount);

    static bool isAllSkipped(const std::optional<QString>& notes);
    // The count after the partial marker, up to the next "|"; only a count above 0.
    static std::optional<qint64> partialSkippedCount(const std::optional<QString>& notes);
    static bool needsRestoreAccess(const std::optional<QString>& notes);

    static std::optional<QString> statusText(const std::optional<QString>& notes);
    static QString failedListTitle(const std::optional<QString>& notes, qint64 count);
    // The base title with the restore-access wording, or no title when the notes carry no marker.
    static std::optional<QString> decoratedTitle(const BackupReport& report, const QString& baseTitle);

    static QString folderNoun(qint64 count);
};

} // namespace tarnwick
