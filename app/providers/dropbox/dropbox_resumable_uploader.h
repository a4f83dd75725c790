#pragma once

#include "app/providers/dropbox/dropbox_upload_config.h"
#include "app/providers/dropbox/dropbox_upload_error.h"
#include "core/cancellation_token.h"
#include "core/storage/storage_provider.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace tarnwick {

class DropboxClient;
struct LocalFileStat;

// Sends one local file to a Dropbox path: a file below config.chunkSize in one request, any other through a
// concurrent upload session (start, the whole 4 MiB blocks in parallel, the rest as the closing append, finish).
//
// The session id and the offset up to which every block reached Dropbox are kept in the resumable upload state
// store under the file's path, with the file's size and modification time. A later call resumes that session only
// when the file still has both; an edited file starts over. A session Dropbox refuses for good is forgotten. Fails
// with TarnwickError values; progress goes to `progress` on the calling thread.
class DropboxResumableUploader {
public:
    using UploadConfig = DropboxUploadConfig;
    using UploadError = DropboxUploadError;

    DropboxResumableUploader() = delete;

    // Answers the stored file's "path_lower", else its "path_display", else `dropboxPath`. Every request goes
    // through `client`, which was made for `accessToken`. Cancelling `cancellation` (which the client aborts its
    // requests on too) ends the upload with StorageError::cancelled(): no retry, no further wait.
    static QCoro::Task<QString> uploadFile(QString filePath, QString dropboxPath, QString accessToken,
        std::shared_ptr<DropboxClient> client, UploadConfig config, ProgressHandler progress,
        CancellationToken cancellation = {});

    // The single request of a small file, retried with linear waits; only maxRetries and baseRetryDelay are used.
    static QCoro::Task<QString> uploadSmallFile(QString filePath, QString dropboxPath,
        std::shared_ptr<DropboxClient> client, ProgressHandler progress, UploadConfig config,
        CancellationToken cancellation = {});

    // A file's modification time as the saved state keeps it: UTC, whole seconds.
    static QDateTime modificationTime(const QString& filePath);
    static QDateTime modificationTime(const LocalFileStat& attributes);
};

} // namespace tarnwick
