#pragma once

#include "core/error.h"
#include "core/storage/storage_provider.h"
#include "core/storage/token_provider.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

// What the Google Drive driver hands to the Drive upload engine: a direct upload of one file and the server-side
// export of a backup folder. The upload engine installs itself here at start-up; until it does, both operations fail
// with a clear error and make no request.
class DriveUploadEngine {
public:
    virtual ~DriveUploadEngine() = default;

    // Arguments as StorageProvider::uploadFile; answers the remote id.
    virtual QCoro::Task<QString> uploadFile(QString filePath, QString parentID,
        std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress, std::optional<QString> existingFileID,
        std::optional<QString> etag, std::optional<QString> name)
        = 0;
    // Copies the source folder's tree into a new folder of the same name under the target (the top of the user's
    // Drive when absent) and answers the new folder's id.
    virtual QCoro::Task<QString> exportFolderServerSide(
        QString sourceFolderID, std::optional<QString> targetParentID, std::shared_ptr<TokenProvider> tokenProvider)
        = 0;

    // The failure of a direct upload: Google Drive files go up through the folder pipeline, not this way.
    static Error directUploadRefused();

    // The installed engine, or the one that refuses both operations.
    static std::shared_ptr<DriveUploadEngine> shared();
    // Installs the engine (nullptr goes back to the refusing one).
    static void install(std::shared_ptr<DriveUploadEngine> engine);
};

} // namespace tarnwick
