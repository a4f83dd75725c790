#pragma once

#include "app/providers/dropbox/dropbox_upload_config.h"
#include "core/cancellation_token.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

class DropboxClient;
class DropboxProgressTracker;

// What every request of one concurrent session upload shares.
struct DropboxSessionUpload {
    QString filePath; // the local file; its path is also the key of its saved state
    QString sessionId;
    qint64 fileSize = 0;
    // The file's modification time in whole seconds, as the saved state keeps it.
    std::optional<QDateTime> lastModified;
    bool isResume = false; // the session came from a saved state
    DropboxUploadConfig config = DropboxUploadConfig::driverDefault();
    std::shared_ptr<DropboxClient> client;
    std::shared_ptr<DropboxProgressTracker> tracker;
    // The caller's: ends the upload between requests and cuts its waits short.
    CancellationToken cancellation;

    // Saves the session and `uploadedOffset` as the file's upload state.
    void saveState(qint64 uploadedOffset) const;
    void removeState() const;
};

} // namespace tarnwick
