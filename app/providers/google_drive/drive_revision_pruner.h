#pragma once

#include <QCoroTask>
#include <QString>

namespace tarnwick {

// Removes every stored revision of a Drive file but the newest, after an upload changed whether the file is
// encrypted: older revisions in the other state would otherwise stay readable (or unreadable) beside it.
class DriveRevisionPruner {
public:
    DriveRevisionPruner() = delete;

    // Best effort, never fails: lists one page of revisions, keeps the newest by "modifiedTime" (undated ones count
    // as oldest) and deletes the others one after another, whatever their deletions answer.
    static QCoro::Task<void> pruneOldRevisions(QString fileID, QString accessToken);
};

} // namespace tarnwick
