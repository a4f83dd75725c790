#pragma once

#include "app/providers/dropbox/dropbox_session_upload.h"

#include <QCoroTask>

namespace tarnwick {

// The whole 4 MiB blocks of a concurrent session upload, appended in parallel within a sliding window of
// config.maxConcurrentChunks requests, each at its own offset and with its own retries.
//
// After each block the saved state records the end of the unbroken run of appended blocks from the first block
// of the call: blocks finish in any order, and a resume must never skip one that has not reached Dropbox. A block
// whose session Dropbox no longer takes removes the saved state, so the next upload starts a new session.
class DropboxChunkGroup {
public:
    DropboxChunkGroup() = delete;

    // Appends blocks firstChunk ..< endChunk of `chunkLength` bytes. The first failure stops adding blocks and
    // cancels the ones not yet sent; it is thrown once every block in flight has ended.
    static QCoro::Task<void> uploadChunksInParallel(
        DropboxSessionUpload upload, qint64 firstChunk, qint64 endChunk, qint64 chunkLength);

    // `length` bytes of the file at `offset`, read off the calling thread. Throws TarnwickError::cannotOpenFile for
    // a file that cannot be opened or read, and for a read that comes back short.
    static QCoro::Task<QByteArray> readChunk(QString filePath, qint64 offset, qint64 length);
};

} // namespace tarnwick
