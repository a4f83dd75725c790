#pragma once

#include "core/reports/backup_report.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

// What the backup runs of one account say, as the tray and the backup screen's footer tell it: when the last run
// that backed up everything it was asked to ended, and the newest run when it came later and failed.
struct LastBackupStatus {
    std::optional<QDateTime> lastSucceeded;
    std::optional<BackupReport> failedRun;
};

// The one rule behind every "Last backup" text, in the tray of either program and in the backup screen's footer.
class LastBackupText {
public:
    // The backup runs of `vaultUID`'s account among the activity reports; restores, exports and deletions are
    // reports too, but not backups. Reports from before kinds were recorded are all backups, and those from before
    // runs recorded their account count for every account.
    static LastBackupStatus status(const QList<BackupReport>& reports, const QString& vaultUID);
    // Whether the report holds any backup run (of any account), so that folder dates of installations from before
    // the reports may speak instead.
    static bool hasAnyBackup(const QList<BackupReport>& reports);
    // "Never", or the medium date and short time in the user's locale and time zone.
    static QString text(const std::optional<QDateTime>& date);
    // What went wrong in the failed run, with its counts; empty without one.
    static QString failureText(const LastBackupStatus& status);

private:
    static bool isBackup(const BackupReport& report);
};

} // namespace tarnwick
