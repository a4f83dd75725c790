#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// "users/get_current_account": the caller's account (id, name, e-mail, root namespace).
class DropboxAccountRoute {
public:
    explicit DropboxAccountRoute(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void currentAccount(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
