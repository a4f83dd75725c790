#pragma once

#include "tools/fake_cloud/content_range.h"
#include "tools/fake_cloud/router.h"

#include <memory>
#include <optional>

namespace tarnwick::fakecloud {

struct CloudState;
struct UploadSession;
class UploadStaging;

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

    // What a PUT of bytes claims, and how much the session held when it arrived.
    struct ChunkRequest {
        ContentRange range;
        std::optional<uint64_t> contentLength;
        uint64_t held = 0;
    };

private:
    void initiate(Exchange& exchange);
    void putChunk(Exchange& exchange);
    std::shared_ptr<UploadSession> findChunkSession(Exchange& exchange);
    bool receiveChunk(Exchange& exchange, UploadStaging& staging, const ChunkRequest& chunk);
    void answerHeldBytes(Exchange& exchange, UploadSession& session, std::optional<uint64_t> total);
    void answerProgress(Exchange& exchange, UploadSession& session);
    void finish(Exchange& exchange, UploadSession& session);
    void answerCompleted(Exchange& exchange, UploadSession& session);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
