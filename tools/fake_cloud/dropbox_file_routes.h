#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// The RPC routes on single items: "files/get_metadata", "files/create_folder_v2", "files/delete_v2" and
// "files/list_revisions". Missing items answer 409 "path/not_found" ("path_lookup/not_found" for a delete).
class DropboxFileRoutes {
public:
    explicit DropboxFileRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void getMetadata(Exchange& exchange);
    void createFolder(Exchange& exchange);
    void remove(Exchange& exchange);
    void listRevisions(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
