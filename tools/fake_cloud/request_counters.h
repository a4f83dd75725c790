#pragma once

#include <QJsonObject>

#include <map>
#include <mutex>
#include <string>

namespace tarnwick::fakecloud {

// How many requests reached each named route ("drive.files.list", "oauth.google.token", …).
class RequestCounters {
public:
    void count(const std::string& route);
    int value(const std::string& route) const;
    QJsonObject snapshot() const;
    void reset();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
};

} // namespace tarnwick::fakecloud
