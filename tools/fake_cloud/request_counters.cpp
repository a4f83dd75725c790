#include "tools/fake_cloud/request_counters.h"

namespace tarnwick::fakecloud {

void RequestCounters::count(const std::string& route)
{
    const std::lock_guard lock(m_mutex);
    ++m_counts[route];
}

int RequestCounters::value(const std::string& route) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_counts.find(route);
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

void RequestCounters::reset()
{
    const std::lock_guard lock(m_mutex);
    m_counts.clear();
}

} // namespace tarnwick::fakecloud
