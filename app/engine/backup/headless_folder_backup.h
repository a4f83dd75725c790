#pragma once

#include "core/reports/backup_report.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarnwick {

class BackupDriver;
class UploadSessionState;

// The working half of the headless backup run: analyses the selected folders for changes, stops with an up-to-date
// report when nothing changed, and otherwise backs each folder up through the active provider's road (the Drive
// folder pipeline for Google Drive, the backup driver's directory walk for Dropbox and Box). It ends with one
// activity report, the restore-access notice when folders were skipped, and "backupProcessDidFinish".
//
// A folder counts as failed in the report whenever its files were not all backed up: it does not exist, its driver,
// token or remote folder could not be had, or part of its tree was left out.
class HeadlessFolderBackup {
public:
    struct Input {
        QString vaultUID;
        qint64 skippedCount = 0;
        std::shared_ptr<UploadSessionState> sessionState;
        QString rootID;
        // Over the active provider's driver; checks the folders' remote copies when nothing changed locally.
        std::shared_ptr<BackupDriver> backupDriver;
        QStringList accessibleFolders;
        // Selected folders that are gone: left out of the run, and named in its report as not backed up.
        QStringList missingFolders;
    };

    static inline const QString reportNotes = QStringLiteral("Scheduled Backup (Headless)");

    HeadlessFolderBackup() = delete;

    static QCoro::Task<void> run(Input input);

    // The report variants that the run frame writes itself.
    static BackupReport allNeedRestoreAccessReport(qint64 skippedCount, const QStringList& failedFiles);
    // A scheduled run of an account with no folder chosen: nothing backed up, said in the activity.
    static BackupReport noFoldersReport();
    static BackupReport failureReport(const QString& errorDescription, qint64 uploadedCount);

    // The user notification about folders whose access must be restored; nothing when none was skipped.
    static void postRestoreAccessNotice(qint64 completedCount, qint64 skippedCount);
    // "backupProcessDidFinish", which ends the headless process.
    static void postFinished();
};

} // namespace tarnwick
