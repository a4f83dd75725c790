/*
 * Every counter sits behind the one mutex, so each public call reads or changes them as a whole.
 * Requests enter only through an InFlight guard: its constructor counts the request and raises the
 * route's and the overall peak in enter, and its destructor lowers the in-flight numbers in leave.
 * reset clears totals, connection counts and peaks but keeps the in-flight numbers, because guards
 * still alive will call leave later and must not drive them below zero.
 */
#include "tools/fake_cloud/request_counters.h"

#include <algorithm>

namespace tarnwick::fakecloud {

void RequestCounters::count(const std::string& route)
{
    const std::lock_guard lock(m_mutex);
    ++m_counts[route];
}

void RequestCounters::countConnection(const std::string& host)
{
    const std::lock_guard lock(m_mutex);
    ++m_connections[host];
}

QJsonObject RequestCounters::connections() const
{
    const std::lock_guard lock(m_mutex);
    QJsonObject json;
    for (const auto& [host, count] : m_connections)
        json.insert(QString::fromStdString(host), count);
    return json;
}

int RequestCounters::value(const std::string& route) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_counts.find(route);
    // A route never counted answers 0, and find does not insert it into the map.
    return it == m_counts.end() ? 0 : it->second;
}

QJsonObject RequestCounters::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    QJsonObject json;
    for (const auto& [route, count] : m_counts)
        json.insert(QString::fromStdString(route), count);
    return json;
}

QJsonObject RequestCounters::peaks() const
{
    const std::lock_guard lock(m_mutex);
    QJsonObject json;
    for (const auto& [route, peak] : m_peaks)
        json.insert(QString::fromStdString(route), peak);
    json.insert(QStringLiteral("all"), m_allPeak);
    return json;
}

void RequestCounters::reset()
{
    const std::lock_guard lock(m_mutex);
    m_counts.clear();
    m_connections.clear();
    // Requests being served now stay counted in flight; only the peaks start over from them.
    m_peaks.clear();
    // Example: with two requests to "a" in flight and none elsewhere, the peaks restart as {"a":
    // 2, "all": 2}; routes whose in-flight number fell back to 0 get no entry.
    for (const auto& [route, current] : m_inFlight)
        if (current > 0)
            m_peaks[route] = current;
    m_allPeak = m_allInFlight;
}

RequestCounters::InFlight::InFlight(RequestCounters& counters, std::string route)
    : m_counters(counters)
    , m_route(std::move(route))
{
    // count and enter each take the lock on their own, so a snapshot taken between them sees the
    // request counted but not yet in flight.
    m_counters.count(m_route);
    m_counters.enter(m_route);
}

RequestCounters::InFlight::~InFlight()
{
    m_counters.leave(m_route);
}

void RequestCounters::enter(const std::string& route)
{
    const std::lock_guard lock(m_mutex);
    const int current = ++m_inFlight[route];
    // The first request to a route inserts a peak of 0 before the max. With a peak of 2 and a
    // third concurrent request, current is 3 and the peak becomes 3.
    m_peaks[route] = std::max(m_peaks[route], current);
    m_allPeak = std::max(m_allPeak, ++m_allInFlight);
}

void RequestCounters::leave(const std::string& route)
{
    const std::lock_guard lock(m_mutex);
    // Entries are never erased here, so routes at 0 stay in m_inFlight.
    --m_inFlight[route];
    --m_allInFlight;
}

} // namespace tarnwick::fakecloud
