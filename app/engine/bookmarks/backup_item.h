#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace tarnwick {

// One folder of the backup list, as the bookmark catalog finds it.
struct BackupItem {
    QUuid id;
    // Empty when the bookmark is missing.
    QByteArray bookmarkData;
    QString path;
    // The folder no longer exists or is not a folder.
    bool isMissing = false;
    // The user must choose the folder again to restore access.
    bool needsAccessRenewal = false;
    // The preferences key the item came from.
    std::optional<QString> persistenceKey;
    // The provider's raw value.
    std::optional<QString> storageProviderID;
};

} // namespace tarnwick
