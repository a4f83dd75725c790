#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;
class DropboxUploadSessionRoutes;

// The one-request routes of the content host: "files/upload" (the bytes in the body, the arguments in
// "Dropbox-API-Arg", at most 150 MiB) and "files/download" (the bytes in the body, the file's metadata in the
// "Dropbox-API-Result" header; by path, by id, or a stored version by "rev:…"; "Range" answered with 206 or 416).
class DropboxContentRoutes {
public:
    DropboxContentRoutes(CloudState& state, DropboxUploadSessionRoutes& sessions)
        : m_state(state)
        , m_sessions(sessions)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void upload(Exchange& exchange);
    void download(Exchange& exchange);

    CloudState& m_state;
    DropboxUploadSessionRoutes& m_sessions;
};

} // namespace tarnwick::fakecloud
