#pragma once

#include "app/engine/interfaces/cloud_item.h"
#include "app/engine/interfaces/file_revision.h"
#include "app/engine/interfaces/storage_driver.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// The browse and restore side's remote operations over one provider driver.
class RestoreDriver {
public:
    // Receives the number of bytes received so far.
    using DownloadProgress = std::function<void(qint64 bytesReceived)>;

    virtual ~RestoreDriver() = default;

    virtual std::shared_ptr<StorageDriver> storageDriver() const = 0;
    virtual QCoro::Task<QList<CloudItem>> listChildren(std::optional<QString> parentID) = 0;
    virtual QCoro::Task<std::optional<QString>> findBackupRootFolderID() = 0;
    virtual QCoro::Task<std::optional<QString>> findFolder(QString name) = 0;
    virtual QCoro::Task<bool> isInAppDataFolder(QString remoteID) = 0;
    virtual QCoro::Task<QList<FileRevision>> listRevisions(QString fileID) = 0;
    // The current content, or the given revision, is at `destinationPath` when this returns.
    virtual QCoro::Task<void> downloadFile(
        QString fileID, QString destinationPath, std::optional<QString> revisionID, DownloadProgress progress)
        = 0;
};

} // namespace tarnwick
