#pragma once

#include "run_backup_program_fixture.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <map>
#include <string>

namespace tarnwick::test {

struct RemoteFile {
    QString path;
    qint64 size = 0;
    QString id;
};

// The scheduled backup with the real programs over Google Drive: a Google account signed in as a returning user (kept
// in the keyring) on top of the shared run-backup fixture.
class RunBackupProgram : public RunBackupProgramFixture {
protected:
    static const QString account;
    static const QString clientID;

    void SetUp() override;

    // The backup root folders in the account's app data, normally one.
    QJsonArray backupRoots() const;
    // Every file below the backup root folders, with its path from the root's own name.
    QList<RemoteFile> remoteFiles() const;
    // "path size" of every file below the backup root, sorted, one a line.
    std::string remoteListing() const;
    QByteArray remoteContent(const QString& path) const;
    int uploadRequests() const override;

    // A weekly audit report that is due now, under a daily backup schedule.
    void scheduleAudits() const;
    // Backs up two files of a "Documents" folder, schedules audits and runs tarnwick --generate-audit-report to its
    // end: the audit's exit code, -1 when a step did not end in time.
    int backUpAndRunAuditReport();
    // Every listing of a file's revisions waits `stallMs` before its answer, so an audit stays in its revisions pass.
    int slowRevisions(int stallMs) const;
    // Enough files for several batches of an audit's revisions pass.
    static std::map<QString, qint64> manyFiles();
    // The stored audit reports' summaries, newest first.
    QJsonArray auditSummaries() const;
};

} // namespace tarnwick::test
