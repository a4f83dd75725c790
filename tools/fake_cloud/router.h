#pragma once

#include "tools/fake_cloud/exchange.h"

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tarnwick::fakecloud {

class FaultInjector;
class RequestCounters;

// Writes a provider's error body; injected faults answer in the shape of the API they hit.
using ErrorWriter = std::function<void(Exchange&, int status, const std::string& reason, const std::string& message)>;
using Handler = std::function<void(Exchange&)>;
// An extra condition on a route, such as a query parameter's value.
using RouteCondition = std::function<bool(const Exchange&)>;

// Routes a request of a virtual host to its handler, after counting it and applying the faults armed for it.
// Routes are added once at start-up and only read afterwards.
class Router {
public:
    Router(FaultInjector& faults, RequestCounters& counters);

    // `pattern` is an ECMAScript regex matched against the whole path; its groups reach the handler as path parts.
    void add(std::string host, std::string method, const std::string& pattern, std::string name, Handler handler,
        ErrorWriter errors = {});
    // A route that only takes requests meeting `condition`; routes are tried in the order they were added.
    void addWhen(std::string host, std::string method, const std::string& pattern, RouteCondition condition,
        std::string name, Handler handler, ErrorWriter errors = {});

    // Requests to this host are neither counted nor hit by faults (the control API must stay reachable).
    void exemptFromFaults(std::string host) { m_exemptHosts.push_back(std::move(host)); }
    bool isExempt(const std::string& host) const;
    // Answers the requests to `host` that no route takes (instead of a plain-text 404).
    void setFallback(const std::string& host, Handler handler) { m_fallbacks[host] = std::move(handler); }

    void dispatch(Exchange& exchange) const;

    RequestCounters& counters() const { return m_counters; }

private:
    struct Route {
        std::string host;
        std::string method;
        std::regex pattern;
        std::string name;
        RouteCondition condition;
        Handler handler;
        ErrorWriter errors;
    };

    const Route* find(Exchange& exchange) const;
    bool applyFaults(const Route& route, Exchange& exchange) const;

    FaultInjector& m_faults;
    RequestCounters& m_counters;
    std::vector<Route> m_routes;
    std::vector<std::string> m_exemptHosts;
    std::map<std::string, Handler> m_fallbacks;
};

} // namespace tarnwick::fakecloud
