#pragma once

#include "app/mapping/progress_event.h"
#include "app/providers/google_drive/drive_upload_config.h"
#include "core/cancellation_token.h"
#include "core/local_file_stat.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class DriveUploadSession;

// What a finished upload hands to its mapping recorder.
struct DriveCompletedUpload {
    QString filePath;
    QString driveFileID;
    std::optional<QString> relativeTo;
    std::optional<QString> rootID;
    // The local file as the upload read it, from its open handle before its content was captured (the plain
    // file's, also when an encrypted copy was sent).
    LocalFileStat source;
    bool encrypted = false;

    // The version a mapping row may record for this upload: the one read, when the file is still that version;
    // nothing when it was saved over or written while it went up, so the next run sends it again.
    std::optional<LocalFileStat> recordableSource() const { return source.ifStillAt(filePath); }
};

// One file for DriveResumableUploader::uploadFile.
struct DriveUploadRequest {
    using Progress = std::function<void(const ProgressEvent&)>;
    using RecordMapping = std::function<void(const DriveCompletedUpload&)>;

    // The local file; also the key of its entry in the resumable upload state.
    QString filePath;
    // The destination folder of a new Drive file.
    std::optional<QString> parentID;
    QString accessToken;
    // The Drive file that receives the content as a new revision; nothing creates a new file.
    std::optional<QString> existingFileID;
    // The backup root the file belongs to, kept in the upload state and the mapping.
    std::optional<QString> rootID;
    std::optional<QString> relativeTo;
    std::shared_ptr<DriveUploadSession> session;
    DriveUploadConfig config;
    // Called on the uploading task with fileStarted, fileProgress and fileSucceeded.
    Progress progress;
    // Called once the file is complete; nothing leaves the mapping to the caller.
    RecordMapping recordMapping;
    // False: only an interrupted session is continued; without one the upload fails with an invalid session
    // instead of creating a new file.
    bool mayOpenNewSession = true;
    CancellationToken cancellation;
};

} // namespace tarnwick
