#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick {

// The two single-item requests of the Drive upload engine that the driver needs as well: folder creation and the
// existence check.
class DriveItemRequests {
public:
    DriveItemRequests() = delete;

    static inline const QString backupRootName = QStringLiteral("TarnwickBackup");

    // Creates the folder (the backup root carries its marker when made directly in "appDataFolder") and answers its
    // id. 403 fails with DriveAPIError::insufficientScope, any other status outside 2xx with httpError, a reply
    // without an id with unexpectedResponse.
    static QCoro::Task<QString> createFolder(QString name, std::optional<QString> parentID, QString accessToken);
    // 200: true; 404: false; any other status fails with DriveAPIError::httpError.
    static QCoro::Task<bool> fileExists(QString fileID, QString accessToken);
};

} // namespace tarnwick
