#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// revisions.list (paged), revisions.get (metadata, or the revision's bytes with alt=media) and revisions.delete,
// for files with binary content. Every content upload to an existing file adds a revision; the last remaining
// revision cannot be deleted.
class DriveRevisionRoutes {
public:
    explicit DriveRevisionRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void list(Exchange& exchange);
    void get(Exchange& exchange);
    void remove(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
