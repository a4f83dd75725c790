#pragma once

#include "core/reports/backup_report.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

// The one rule behind every "Last backup" text, in the tray of either program and in the backup screen's footer:
// the newest backup run of the activity reports, written in one date format.
class LastBackupText {
public:
    // When the newest backup run ended; restores, exports and deletions are reports too, but not backups. Reports
    // from before kinds were recorded are all backups.
    static std::optional<QDateTime> newestBackup(const QList<BackupReport>& reports);
    // "Never", or the medium date and short time in the user's locale and time zone.
    static QString text(const std::optional<QDateTime>& date);
};

} // namespace tarnwick
