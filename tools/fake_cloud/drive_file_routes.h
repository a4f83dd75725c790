#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// files.get (metadata and alt=media), files.create (metadata only: folders and empty files), files.update,
// files.delete and files.copy.
class DriveFileRoutes {
public:
    explicit DriveFileRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void get(Exchange& exchange);
    void create(Exchange& exchange);
    void update(Exchange& exchange);
    void remove(Exchange& exchange);
    void copy(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
