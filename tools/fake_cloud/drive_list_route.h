#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// files.list: the "q" subset, spaces, orderBy, pageSize and pageToken paging, and the fields selector (which must
// name nextPageToken for the client to see it, as on Drive).
class DriveListRoute {
public:
    explicit DriveListRoute(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void list(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
