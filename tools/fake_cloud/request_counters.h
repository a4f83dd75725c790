#pragma once

#include <QJsonObject>

#include <map>
#include <mutex>
#include <string>

namespace tarnwick::fakecloud {

// How many requests reached each named route ("drive.files.list", "oauth.google.token", …), and the most that were
// being served at once, per route and in all, so tests can check a client's concurrency bounds; and how many
// connections each virtual host accepted, so tests can check that a client keeps its connections alive.
class RequestCounters {
public:
    // Counts one request and marks it in flight until the returned guard goes.
    class InFlight {
    public:
        InFlight(RequestCounters& counters, std::string route);
        ~InFlight();
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;

    private:
        RequestCounters& m_counters;
        std::string m_route;
    };

    void count(const std::string& route);
    void countConnection(const std::string& host);
    // {"<host>": connections accepted, …}
    QJsonObject connections() const;
    int value(const std::string& route) const;
    QJsonObject snapshot() const;
    // {"<route>": the highest number in flight at once, …, "all": the same over every route}
    QJsonObject peaks() const;
    void reset();

private:
    void enter(const std::string& route);
    void leave(const std::string& route);

    mutable std::mutex m_mutex;
    std::map<std::string, int> m_counts;
    std::map<std::string, int> m_inFlight;
    std::map<std::string, int> m_peaks;
    std::map<std::string, int> m_connections;
    int m_allInFlight = 0;
    int m_allPeak = 0;
};

} // namespace tarnwick::fakecloud
