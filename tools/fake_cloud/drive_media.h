#pragma once

#include "tools/fake_cloud/blob_store.h"

#include <QString>

namespace tarnwick::fakecloud {

class Exchange;

// Sends a stored blob as the response body, streamed in blocks; Range requests are served by the HTTP layer.
void respondWithBlob(Exchange& exchange, const BlobStore::Content& content, const QString& mediaType);

} // namespace tarnwick::fakecloud
