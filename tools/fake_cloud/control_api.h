#pragma once

#include "tools/fake_cloud/provider_api.h"

#include <QJsonObject>

#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::fakecloud {

struct CloudState;
class Exchange;

// The test-facing control API under "/_control/" on its own loopback listener: accounts and tokens, faults,
// request and fault counters, upload sessions, reset and shutdown. Provider APIs add their own control routes
// (tree seeding, sign-in switches) on the same host.
class ControlApi final : public ProviderApi {
public:
    static constexpr const char* host = "control";

    // `closeConnections` shuts down the connections open on the provider listeners and answers how many.
    ControlApi(CloudState& state, std::vector<ProviderApi*> providers, std::function<QJsonObject()> endpointsDocument,
        std::function<void()> requestShutdown, std::function<int()> closeConnections);

    std::vector<std::string> hosts() const override { return { host }; }
    void registerRoutes(Router& router) override;
    void describeEndpoints(const HostUrl&, QJsonObject&) const override { }

private:
    void createAccount(Exchange& exchange);
    void issueTokens(Exchange& exchange);
    void expireTokens(Exchange& exchange);
    void addFault(Exchange& exchange);
    void expireSessions(Exchange& exchange);
    void resetEverything(Exchange& exchange);

    CloudState& m_state;
    std::vector<ProviderApi*> m_providers;
    std::function<QJsonObject()> m_endpointsDocument;
    std::function<void()> m_requestShutdown;
    std::function<int()> m_closeConnections;
};

// True for a peer on the loopback network; the control API answers nobody else.
bool isLoopbackPeer(const std::string& address);

} // namespace tarnwick::fakecloud
