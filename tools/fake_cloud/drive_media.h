#pragma once

#include "tools/fake_cloud/blob_store.h"

#include <QString>

namespace tarnwick::fakecloud {

class Exchange;

// Sends a stored blob as the response body, streamed in blocks. A satisfiable "Range" gets 206 with that slice and its
// "Content-Range"; one that starts at or past the end gets 416 with "Content-Range: bytes */<length>".
void respondWithBlob(Exchange& exchange, const BlobStore::Content& content, const QString& mediaType);

} // namespace tarnwick::fakecloud
