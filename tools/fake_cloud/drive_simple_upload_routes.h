#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// The one-request uploads on /upload/drive/v3/files: uploadType=multipart (a multipart/related body of JSON
// metadata and the media) and uploadType=media (the media alone), for files up to 5 MB. Any other uploadType on
// the upload path is refused.
class DriveSimpleUploadRoutes {
public:
    explicit DriveSimpleUploadRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

    static constexpr size_t maximumMediaSize = 5 * 1024 * 1024;

private:
    void upload(Exchange& exchange, bool multipart);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
