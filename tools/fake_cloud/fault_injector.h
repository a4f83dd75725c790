#pragma once

#include "tools/fake_cloud/exchange.h"
#include "tools/fake_cloud/response_pace.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::fakecloud {

// Faults that tests arm over the control API, each on a method and a path pattern ("*" matches any run of
// characters), optionally on one virtual host and on query parameters that must carry exactly the given values:
//   status      answer `status` (with an optional Retry-After) instead of serving the request;
//   reset       break the connection after `afterBytes` bytes of the request body, or, with `afterResponseBytes`,
//               once that many bytes of the reply's body went out (its status and headers before them);
//   stall       wait `stallMs` before serving (a request held this way goes on as soon as its fault is removed), or,
//               with `afterResponseBytes`, once the reply's status, headers and that many bytes of its body went out;
//   trickle     send the reply's body `bytes` bytes at a time, waiting `intervalMs` before each piece after the first;
//   slowRead    read the request's body `bytes` bytes at a time, waiting `intervalMs` before each piece after the
//               first (a slow link or a slow server on the way up);
//   shortRange  make the next 308 of an upload report `shortBy` bytes fewer than it received (the fake then really
//               keeps only that much).
// Each fault fires for the next `count` matching requests (-1: every one). Hits are counted per fault and per kind.
class FaultInjector {
public:
    enum class Kind { Status, Reset, Stall, ShortRange, Trickle, SlowRead };

    struct FaultRule {
        Kind kind = Kind::Status;
        std::string host;
        std::string method = "*";
        std::string pathPattern = "*";
        // Decoded name and value of each parameter the request's query must hold.
        QMap<QString, QString> query;
        int count = 1;
        int status = 0;
        std::string reason;
        std::string message;
        std::optional<int64_t> retryAfterSeconds;
        bool retryAfterAsDate = false;
        uint64_t afterBytes = 0;
        std::optional<uint64_t> afterResponseBytes;
        int stallMs = 0;
        uint64_t shortBy = 0;
        uint64_t trickleBytes = 0;
        int intervalMs = 0;
    };

    struct Fault {
        int id = 0;
        FaultRule rule;
        int remaining = 0;
        int hits = 0;
    };

    // What to do with one request: wait first, then at most one answering fault (status or reset), and the paces
    // of the request's and the reply's bodies.
    struct Plan {
        int stallMs = 0;
        // The faults that make the request wait; it goes on early once none of them is left.
        std::vector<int> stallFaults;
        std::optional<Fault> answer;
        ResponsePace pace;
        RequestPace requestPace;
    };

    // Reads a fault from a control request; nullopt with `error` naming the field when it is not a valid one.
    static std::optional<FaultRule> ruleFromJson(const QJsonObject& json, QString& error);
    static QJsonObject toJson(const Fault& fault);
    static const char* kindName(Kind kind);

    int add(FaultRule rule);
    bool remove(int id);
    void clear();
    QJsonArray list() const;

    Plan plan(const Exchange& exchange);
    // Waits the plan's `stallMs`, or until its stalling faults have all been removed.
    void stall(const Plan& plan);
    std::optional<uint64_t> takeShortRange(const Exchange& exchange);

    // {"byFault": {"<id>": hits}, "byKind": {"status": n, …}}
    QJsonObject hitCounters() const;
    void resetHitCounters();

    // The Retry-After value of a status fault: seconds, or an HTTP date that many seconds from now.
    static std::string retryAfterValue(const FaultRule& rule);

private:
    bool matches(const Fault& fault, const Exchange& exchange) const;
    void recordHit(Fault& fault);

    mutable std::mutex m_mutex;
    // Told when faults are removed, so that a stall they held ends.
    std::condition_variable m_removed;
    std::vector<Fault> m_faults;
    std::map<int, int> m_hitsByFault;
    std::map<std::string, int> m_hitsByKind;
    int m_nextId = 1;
};

// Glob match where '*' matches any run of characters (slashes included) and '?' one character.
bool globMatch(const std::string& pattern, const std::string& text);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") for a Unix time.
std::string httpDate(int64_t unixSeconds);

} // namespace tarnwick::fakecloud
