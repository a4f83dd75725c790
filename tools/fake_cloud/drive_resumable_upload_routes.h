#pragma once

#include "tools/fake_cloud/router.h"

#include <memory>

namespace tarnwick::fakecloud {

struct CloudState;
struct UploadSession;

// Drive's resumable upload protocol. POST (new file) or PATCH (new revision) on /upload/drive/v3/files with
// uploadType=resumable opens a session and answers its URL in "Location". PUTs to that URL carry the bytes with
// "Content-Range: bytes first-last/total"; every chunk but the last must be a multiple of 256 KiB. An unfinished
// session answers 308 with "Range: bytes=0-N" (no Range while it holds nothing), the last chunk answers the file
// resource; "Content-Range: bytes */total" with an empty body asks how far it got. Expired sessions answer 404 or
// 410.
class DriveResumableUploadRoutes {
public:
    explicit DriveResumableUploadRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

    static constexpr uint64_t chunkGranularity = 256 * 1024;

private:
    void initiate(Exchange& exchange);
    void putChunk(Exchange& exchange);
    void answerProgress(Exchange& exchange, UploadSession& session);
    void finish(Exchange& exchange, UploadSession& session);
    void answerCompleted(Exchange& exchange, UploadSession& session);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
