#pragma once

#include "run_backup_program_fixture.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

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

    // Backs up two files of a "Documents" folder, switches weekly audit reports on beside a daily backup schedule and
    // runs tarnwick --generate-audit-report to its end: the audit's exit code, -1 when a step did not end in time.
    int backUpAndRunAuditReport();
};

} // namespace tarnwick::test
