#pragma once

#include "app/engine/interfaces/storage_driver.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace tarnwick {

// The remote folder of one backed-up folder under the backup root, on the providers that take whole files (Dropbox
// and Box). Each backed-up folder keeps its own: the one its folder mapping row records while it exists; otherwise a
// folder named after the local folder, unless another backed-up folder of the vault already uses that one, in which
// case the name gets " (2)", " (3)"… appended. Two local folders with the same name therefore never share (and
// overwrite) one remote folder.
class RemoteBackupFolder {
public:
    RemoteBackupFolder() = delete;

    // The remote folder's id, with the folder mapping row written before this returns. Remote failures are thrown.
    static QCoro::Task<QString> resolve(std::shared_ptr<StorageDriver> driver, QString folderPath, QString rootID,
        std::shared_ptr<TokenProvider> tokenProvider);

    // The name a folder gets when `name` is taken: " (2)" for the first repeat, and so on.
    static QString candidateName(const QString& name, int attempt);
};

} // namespace tarnwick
