#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// GET /2.0/users/me: the signed-in user, with the account's quota as "space_amount" and what its Box tree takes as
// "space_used".
class BoxUserRoutes {
public:
    explicit BoxUserRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void me(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
