/*
 * dispatch finds the first route that matches the host, the method and the whole path. Unless the
 * host is exempt, it keeps the request in flight for the counters and lets the fault injector
 * stall, pace, arm a reset or answer it. Otherwise the route's handler runs, and the pacing and
 * reset armed earlier are applied to its answer. Whatever happens, the request body ends up either
 * read or the connection reset. Requests that no route takes go to the host's fallback or get a
 * plain 404.
 */
#include "tools/fake_cloud/router.h"

#include "tools/fake_cloud/fault_injector.h"
#include "tools/fake_cloud/request_counters.h"

#include <QJsonObject>

#include <algorithm>
#include <iostream>
#include <optional>

namespace tarnwick::fakecloud {

namespace {

// Used when a route gives no ErrorWriter. It writes {"error": {"code": status, "reason": …,
// "message": …}} with the status as the HTTP code.
void writeGenericError(Exchange& exchange, int status, const std::string& reason, const std::string& message)
{
    exchange.respondJson(status,
        { { QStringLiteral("error"),
            QJsonObject { { QStringLiteral("code"), status },
                { QStringLiteral("reason"), QString::fromStdString(reason) },
                { QStringLiteral("message"), QString::fromStdString(message) } } } });
}

} // namespace

Router::Router(FaultInjector& faults, RequestCounters& counters)
    : m_faults(faults)
    , m_counters(counters)
{
}

void Router::add(std::string host, std::string method, const std::string& pattern, std::string name, Handler handler,
    ErrorWriter errors)
{
    // An empty condition counts as met in find.
    addWhen(std::move(host), std::move(method), pattern, {}, std::move(name), std::move(handler), std::move(errors));
}

void Router::addWhen(std::string host, std::string method, const std::string& pattern, RouteCondition condition,
    std::string name, Handler handler, ErrorWriter errors)
{
    // The pattern is compiled here once; a malformed one makes std::regex throw while routes are
    // being added.
    m_routes.push_back(
        { std::move(host), std::move(method), std::regex(pattern, std::regex::ECMAScript), std::move(name),
            std::move(condition), std::move(handler), errors ? std::move(errors) : ErrorWriter(writeGenericError) });
}

const Router::Route* Router::find(Exchange& exchange) const
{
    // HEAD is matched as GET, so every GET route also serves HEAD.
    const std::string method = exchange.method() == "HEAD" ? std::string("GET") : exchange.method();
    for (const Route& route : m_routes) {
        // The cheap checks and the condition run before the regex; the first matching route in the
        // order of adding wins.
        if (route.host != exchange.host() || route.method != method || (route.condition && !route.condition(exchange)))
            continue;
        std::smatch match;
        if (std::regex_match(exchange.path(), match, route.pattern)) {
            // The handler reads the match's groups as path parts.
            exchange.setPathMatch(std::move(match));
            return &route;
        }
    }
    return nullptr;
}

// True when a fault already answered the request.
bool Router::applyFaults(const Route& route, Exchange& exchange) const
{
    // The plan is made once per request, and any stall happens before the pacing and faults are
    // armed.
    const FaultInjector::Plan plan = m_faults.plan(exchange);
    m_faults.stall(plan);
    // The source captures `exchange` by reference, so it is only usable while this exchange lives.
    exchange.setShortRangeSource([this, &exchange] { return m_faults.takeShortRange(exchange); });
    exchange.armResponsePace(plan.pace);
    exchange.armRequestPace(plan.requestPace);
    if (!plan.answer)
        return false;

    const FaultInjector::FaultRule& rule = plan.answer->rule;
    // A reset does not answer the request: false lets the handler run, and the reset fires later
    // in dispatch, after the body or the answer bytes.
    if (rule.kind == FaultInjector::Kind::Reset) {
        if (rule.afterResponseBytes)
            exchange.armResponseReset(*rule.afterResponseBytes);
        else
            exchange.armReset(rule.afterBytes);
        return false;
    }
    // The body is read first so that the client sees the answer, not a connection closed under its upload.
    exchange.drainBody();
    route.errors(exchange, rule.status, rule.reason, rule.message);
    // An empty value means the rule sets no Retry-After header.
    const std::string retryAfter = FaultInjector::retryAfterValue(rule);
    if (!retryAfter.empty())
        exchange.setHeader("Retry-After", retryAfter);
    return true;
}

bool Router::isExempt(const std::string& host) const
{
    return std::find(m_exemptHosts.begin(), m_exemptHosts.end(), host) != m_exemptHosts.end();
}

void Router::dispatch(Exchange& exchange) const
{
    const Route* route = find(exchange);
    const bool exempt = isExempt(exchange.host());
    if (!route) {
        if (!exempt)
            m_counters.count("unmatched");
        // The body is read before the fallback or the 404 answers.
        exchange.drainBody();
        const auto fallback = m_fallbacks.find(exchange.host());
        if (fallback != m_fallbacks.end())
            fallback->second(exchange);
        else
            exchange.respond(404, "Not Found", "text/plain; charset=UTF-8");
        return;
    }
    // The guard lives to the end of dispatch, so the request stays in flight through error answers
    // and draining.
    std::optional<RequestCounters::InFlight> inFlight;
    if (!exempt)
        inFlight.emplace(m_counters, route->name);
    try {
        if (!exempt && applyFaults(*route, exchange))
            return;
        route->handler(exchange);
        // Pacing and answer resets act on what the handler wrote, so they come after it.
        exchange.applyResponsePace();
        exchange.applyResponseReset();
    } catch (const std::exception& error) {
        std::cerr << "tarnwick-fake-cloud: " << route->name << " failed: " << error.what() << std::endl;
        // After a reset no error body is written.
        if (!exchange.wasReset())
            route->errors(exchange, 500, "backendError", "Backend Error");
    }
    if (exchange.resetPending())
        exchange.resetNow();
    else if (!exchange.bodyConsumed())
        exchange.drainBody();
}

} // namespace tarnwick::fakecloud
