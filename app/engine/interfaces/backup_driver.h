#pragma once

#include "app/engine/interfaces/storage_driver.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

// The backup side's remote operations over one provider driver.
class BackupDriver {
public:
    virtual ~BackupDriver() = default;

    virtual std::shared_ptr<StorageDriver> storageDriver() const = 0;
    // The backup root folder's id, the folder created when missing.
    virtual QCoro::Task<QString> ensureRootFolder() = 0;
    // Whether the remote item still exists.
    virtual QCoro::Task<bool> validate(QString remoteID) = 0;
    virtual QCoro::Task<void> deleteItem(QString remoteID) = 0;
    // The backup root folder's id; nothing when it is not there or nobody is signed in. Never creates it.
    virtual QCoro::Task<std::optional<QString>> findBackupRootFolderID() = 0;
};

} // namespace tarnwick
