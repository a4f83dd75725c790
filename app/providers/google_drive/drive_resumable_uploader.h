#pragma once

#include "app/providers/google_drive/drive_upload_config.h"
#include "app/providers/google_drive/drive_upload_error.h"
#include "app/providers/google_drive/drive_upload_request.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace tarnwick {

class DriveChunkReadAhead;
struct DriveUploadRun;

// Sends one local file to Google Drive through Drive's resumable-upload protocol, as a new file in a folder or as a
// new revision of an existing one, and answers the Drive id of the result.
//
// The file is encrypted into a temporary copy when encryption is active, and the copy's chunks go out while it is
// still being written, each once the copy holds all of its bytes; with encryption on but no usable key nothing is
// sent. An upload interrupted earlier goes on in its saved session, from the offset Drive acknowledged, as long as
// the file has the size and modification time it had then; otherwise a new session starts from the first byte. An
// encrypted upload always starts a new session: every copy has a nonce of its own, so the bytes an earlier session
// holds are never those of the new copy. The session and the acknowledged offset are kept in the resumable upload state
// after every chunk, so a crash or a restart costs at most the chunk that was in flight. The access token is sent only
// to session addresses on the Drive upload host.
//
// Keeps nothing between calls; uploads of different files may run at once, two uploads of the same path may not.
class DriveResumableUploader {
public:
    using UploadConfig = DriveUploadConfig;
    using UploadError = DriveUploadError;

    DriveResumableUploader() = delete;

    static QCoro::Task<QString> uploadFile(DriveUploadRequest request);

    // The mapping recorder of a caller that does not collect mappings itself: saves the file's row (active vault,
    // Google Drive) through the shared mapping store, in the background.
    static void storeMapping(const DriveCompletedUpload& upload);

private:
    static QCoro::Task<QString> sendFile(
        std::shared_ptr<DriveUploadRun> upload, std::shared_ptr<DriveChunkReadAhead> reader);
};

} // namespace tarnwick
