#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// Box's one-request uploads on the upload host, multipart/form-data with an "attributes" JSON part before the
// "file" part (else 400 "metadata_after_file_contents"):
//   POST /api/2.0/files/content        a new file; the attributes name it and its parent: {"name", "parent": {"id"},
//                                      "content_created_at"?, "content_modified_at"?}
//   POST /api/2.0/files/{id}/content   a new version; the attributes may rename it; "If-Match" guards it
// The stored name comes from the attributes, never from the file part's file name. An optional "Content-MD5" header
// carries the SHA-1 in hex and must match. Both answer 201 {"total_count": 1, "entries": [file]}.
class BoxUploadRoutes {
public:
    explicit BoxUploadRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

    // Larger files go through upload sessions.
    static constexpr size_t maximumFileSize = 256 * 1024 * 1024;

private:
    void upload(Exchange& exchange, bool newVersion);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
