#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace tarnwick {
class SharedDefaults;
}

namespace tarnwick::helper {

// The two questions the helper asks before it triggers a scheduled backup: does the active account back up any
// folder, and is the schedule due now? Both read only the preferences and the time they are given.
//
// The caller checks about once a minute, so a daily or weekly slot counts as on time when a check falls less than
// 60 seconds from it; a slot no check came that close to runs late only with catch-up ("scheduler.runAtLoad") on.
// "scheduler.lastRunTimestamp", the time of the last trigger, keeps a served slot from being served again.
class BackupScheduleDueCheck {
public:
    BackupScheduleDueCheck() = delete;

    static constexpr qint64 onTimeWindowSeconds = 60;
    static constexpr qint64 hourlyIntervalSeconds = 3600;

    // Whether any "bookmark:" key belongs to the active vault (BackupFolderSelection::activeVault); for the legacy
    // vault the older single-account keys ("bookmark:" + path, one ":" in all) count too.
    static bool hasBackupFolders(const SharedDefaults& defaults);

    // With the shared clock and the system time zone.
    static bool isBackupDue(const QString& mode, const SharedDefaults& defaults);
    static bool isBackupDue(
        const QString& mode, const SharedDefaults& defaults, const QDateTime& now, const QTimeZone& calendar);

    // A slot as the log lines name it: "2025-03-01 08:00:00 +0000".
    static QString slotDescription(const QDateTime& slot);

private:
    static bool isDailyDue(
        const SharedDefaults& defaults, const QDateTime& lastRun, const QDateTime& now, const QTimeZone& calendar);
    static bool isWeeklyDue(
        const SharedDefaults& defaults, const QDateTime& lastRun, const QDateTime& now, const QTimeZone& calendar);
    static bool isCustomDue(const SharedDefaults& defaults, const QDateTime& lastRun, const QDateTime& now);
};

} // namespace tarnwick::helper
