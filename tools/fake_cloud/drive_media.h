#pragma once

#include "tools/fake_cloud/blob_store.h"

#include <QString>

#include <functional>

namespace tarnwick::fakecloud {

class Exchange;

// Sends a stored blob as the response body, streamed in blocks. A satisfiable "Range" gets 206 with that slice and its
// "Content-Range"; one that starts at or past the end gets 416 with "Content-Range: bytes */<length>" and the body
// `refuseRange` writes (Drive's error by default).
void respondWithBlob(Exchange& exchange, const BlobStore::Content& content, const QString& mediaType,
    const std::function<void(Exchange&)>& refuseRange = {});

} // namespace tarnwick::fakecloud
