#include "app/providers/dropbox/dropbox_session_upload.h"

#include "app/mapping/resumable_upload_state_store.h"
#include "core/clock.h"

namespace tarnwick {

void DropboxSessionUpload::saveState(qint64 uploadedOffset) const
{
    ResumableUploadStateStore::UploadState state;
    state.filePath = filePath;
    state.fileSize = fileSize;
    state.lastModified = lastModified;
    state.sessionURLString = sessionId;
    state.uploadedOffset = uploadedOffset;
    state.lastSaved = Clock::shared().now();
    ResumableUploadStateStore::shared().save(state);
}

void DropboxSessionUpload::removeState() const
{
    ResumableUploadStateStore::shared().removeState(filePath);
}

} // namespace tarnwick
