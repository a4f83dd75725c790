#pragma once

#include "app/engine/interfaces/backup_driver.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick {

class FileMappingStore;

// Before a run trusts its mapping rows: whether the remote folders they point at still exist. A row says "this file
// is backed up" only while its remote copy is there; when the backup root, or the remote folder of a backed-up
// folder, is gone, the rows under it are removed so that the run sends that content again instead of calling it up
// to date. The window's backup and the scheduled run both ask here.
class StaleRootCheck {
public:
    StaleRootCheck() = delete;

    // The backup root of this run, checked with one request: the recorded root while it exists; when it is gone,
    // every row recorded under it (and its own record) is removed first, and the root is found or made again. A
    // check that gets no answer trusts the recorded root. Failures to find or make the root are thrown.
    static QCoro::Task<QString> verifiedRoot(std::shared_ptr<BackupDriver> driver, FileMappingStore& store);

    // Of these backed-up folders, the canonical paths of those whose own row under `rootID` names a remote folder
    // that is gone, with every row under each removed. Asked when the analysis found nothing to do. A folder without
    // a row, or whose check gets no clear answer, is not stale. Never throws.
    static QCoro::Task<QStringList> removeStaleFolders(std::shared_ptr<BackupDriver> driver, QStringList folders,
        std::optional<QString> rootID, FileMappingStore& store);
};

} // namespace tarnwick
