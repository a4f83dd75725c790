#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick {

// The single-item requests of the Drive upload engine: folder creation and the existence check (which the driver
// needs as well), and the encryption state of a file about to get a new revision.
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
    // Whether the file's current content is encrypted: its "tarnwick_is_encrypted" marker, else whether its type is
    // the generic one encrypted files are stored under. Nothing when Drive did not tell (a failed request, a reply
    // outside 2xx or one that cannot be read): an unknown state must not pass for "not encrypted".
    static QCoro::Task<std::optional<bool>> remoteEncryptionState(QString fileID, QString accessToken);
};

} // namespace tarnwick
