#pragma once

#include "core/reports/backup_report.h"

#include <QString>
#include <QVariantMap>

namespace tarnwick {

// What the activity reports screen shows of one report in its row and in its detail overlay, worked out here so that
// the views only lay it out. Both take the date-format style key ("YMD", "DMY", "MDY").
class ActivityReportPresentation {
public:
    ActivityReportPresentation() = delete;

    // The failed group of a row counts at most this many in its title and lists at most the next many entries.
    static constexpr int failedTitleCountLimit = 10;
    static constexpr int failedListLimit = 50;

    // How a report's run is shown.
    enum class RunContent { deletion, exportToDrive, allSkipped, counts };

    // An export written before reports had kinds: nothing uploaded or failed, and notes that say so.
    static bool isLegacyExport(const BackupReport& report);
    // A row shows the all-skipped text inside its counts; the detail gives it a section of its own.
    static RunContent rowContent(const BackupReport& report);
    static RunContent detailContent(const BackupReport& report);

    // Keys: id, dateText, viewed, badgeSymbol, badgeColor, badgeLabel, content ("deletion", "export", "counts"),
    // notes, exportLink, legacyExport, allSkippedText, uploadedText, unchangedText, failedText, restoreAccessText,
    // failedGroupTitle, failedEntries.
    static QVariantMap row(const BackupReport& report, const QString& dateFormat);
    // Keys: id, dateText, includedFolders, content ("deletion", "export", "allSkipped", "counts"), notes,
    // exportLink, uploadedText, unchangedText, failedText, restoreAccessText, failedHeading, failedEntries.
    static QVariantMap detail(const BackupReport& report, const QString& dateFormat);

private:
    static QString contentName(RunContent content);
};

} // namespace tarnwick
