#include "app/providers/dropbox/dropbox_upload_config.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

DropboxUploadConfig::DropboxUploadConfig(
    qint64 chunkSize_, int maxRetries_, double baseRetryDelay_, int maxConcurrentChunks_)
    : chunkSize(std::clamp(chunkSize_, blockSize, maximumChunkSize) / blockSize * blockSize)
    , maxRetries(std::max(maxRetries_, 0))
    // "not below 0" keeps NaN out as well: every comparison with it is false.
    , baseRetryDelay(baseRetryDelay_ >= 0.0 ? baseRetryDelay_ : 0.0)
    , maxConcurrentChunks(std::clamp(maxConcurrentChunks_, 1, 5))
{
}

} // namespace tarnwick
