/*
 * Holds the faults that tests arm over the control API and decides, per request, which of them
 * fire. ruleFromJson checks a control body (the kind first, then the kind's fields, then the
 * numbers) and builds a FaultRule, and add gives it an id and a remaining count. For each request,
 * plan gathers matching stalls and paces and at most one status or reset answer, and stall then
 * waits out the stall. takeShortRange fires shortRange faults on the upload path. Each firing
 * counts down `remaining` and bumps the hit counters. One mutex guards faults and counters, and a
 * condition variable wakes stalled requests when faults are removed.
 */
#include "tools/fake_cloud/fault_injector.h"

#include "tools/fake_cloud/control_body.h"

#include <QJsonValue>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <span>

namespace tarnwick::fakecloud {

namespace {

// Names compare case-sensitively and use the same spellings that kindName writes.
std::optional<FaultInjector::Kind> kindFromName(const QString& name)
{
    if (name == QLatin1String("status"))
        return FaultInjector::Kind::Status;
    if (name == QLatin1String("reset"))
        return FaultInjector::Kind::Reset;
    if (name == QLatin1String("stall"))
        return FaultInjector::Kind::Stall;
    if (name == QLatin1String("shortRange"))
        return FaultInjector::Kind::ShortRange;
    if (name == QLatin1String("trickle"))
        return FaultInjector::Kind::Trickle;
    if (name == QLatin1String("slowRead"))
        return FaultInjector::Kind::SlowRead;
    return std::nullopt;
}

// ASCII case-insensitive compare used for the method; the cast to unsigned char keeps std::tolower
// defined for bytes above 127.
bool iequals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::optional<FaultInjector::Kind> readFaultKind(const QJsonObject& json, QString& error)
{
    const QJsonValue kindValue = json.value(QStringLiteral("kind"));
    // A present but non-string kind and an absent kind get different messages; an unknown name
    // also sets `error` and returns nullopt.
    if (!kindValue.isString()) {
        error = json.contains(QStringLiteral("kind")) ? QStringLiteral("\"kind\" must be a string")
                                                      : QStringLiteral("missing required field \"kind\"");
        return std::nullopt;
    }
    const std::optional<FaultInjector::Kind> kind = kindFromName(kindValue.toString());
    if (!kind)
        error = QStringLiteral("\"kind\" must be one of status, reset, stall, shortRange, trickle, slowRead");
    return kind;
}

// The fields every rule may have, and those of its kind.
std::vector<ControlField> faultFields(FaultInjector::Kind kind)
{
    using Kind = FaultInjector::Kind;
    static constexpr ControlField common[]
        = { { "kind", FieldType::String, true }, { "host", FieldType::String }, { "method", FieldType::String },
              { "path", FieldType::String }, { "query", FieldType::StringMap }, { "count", FieldType::Integer } };
    static constexpr ControlField status[]
        = { { "status", FieldType::Integer, true }, { "reason", FieldType::String }, { "message", FieldType::String },
              { "retryAfterSeconds", FieldType::Integer }, { "retryAfterAsDate", FieldType::Boolean } };
    // A reset takes exactly one of the two, checked with the numbers.
    static constexpr ControlField reset[]
        = { { "afterBytes", FieldType::Integer }, { "afterResponseBytes", FieldType::Integer } };
    static constexpr ControlField stall[]
        = { { "stallMs", FieldType::Integer, true }, { "afterResponseBytes", FieldType::Integer } };
    static constexpr ControlField shortRange[] = { { "shortBy", FieldType::Integer, true } };
    static constexpr ControlField trickle[]
        = { { "bytes", FieldType::Integer, true }, { "intervalMs", FieldType::Integer, true } };

    std::span<const ControlField> own;
    switch (kind) {
    case Kind::Status:
        own = status;
        break;
    case Kind::Reset:
        own = reset;
        break;
    case Kind::Stall:
        own = stall;
        break;
    case Kind::ShortRange:
        own = shortRange;
        break;
    case Kind::Trickle:
    // SlowRead takes the same bytes and intervalMs fields as Trickle; plan differs only in which
    // pace it fills.
    case Kind::SlowRead:
        own = trickle;
        break;
    }
    // Common fields come first, then the kind's own; e.g. a shortRange rule allows the six common
    // fields plus shortBy.
    std::vector<ControlField> fields(std::begin(common), std::end(common));
    fields.insert(fields.end(), own.begin(), own.end());
    return fields;
}

// What is wrong with the rule's numbers for its kind; empty when nothing.
QString faultNumbersProblem(const QJsonObject& json, FaultInjector::Kind kind)
{
    using Kind = FaultInjector::Kind;
    // Reads a field as a 64-bit integer, with `fallback` when it is absent, so an absent field is
    // checked as its default.
    const auto number
        = [&json](const char* name, qint64 fallback) { return json.value(QLatin1String(name)).toInteger(fallback); };
    constexpr qint64 intMax = std::numeric_limits<int>::max();
    const qint64 count = number("count", 1);
    // Bounds are checked in qint64 before ruleFromJson narrows to int: 0 and -2 fail, -1 means
    // every request, and a value above INT_MAX would wrap in the cast.
    if (count == 0 || count < -1 || count > intMax)
        return QStringLiteral("\"count\" must be positive, or -1 for every request");
    if (kind == Kind::Status && (number("status", 0) < 100 || number("status", 0) > 599))
        return QStringLiteral("\"status\" must be an HTTP status");
    if (number("retryAfterSeconds", 0) < 0)
        return QStringLiteral("\"retryAfterSeconds\" must not be negative");
    if (number("afterBytes", 0) < 0)
        return QStringLiteral("\"afterBytes\" must not be negative");
    // True when both or neither is present; e.g. {"kind": "reset"} alone fails here.
    if (kind == Kind::Reset
        && json.contains(QStringLiteral("afterBytes")) == json.contains(QStringLiteral("afterResponseBytes")))
        return QStringLiteral("a reset takes exactly one of \"afterBytes\" and \"afterResponseBytes\"");
    if (number("afterResponseBytes", 0) < 0)
        return QStringLiteral("\"afterResponseBytes\" must not be negative");
    // stallMs and intervalMs are capped at INT_MAX because the rule stores them as int.
    if (kind == Kind::Stall && (number("stallMs", 0) <= 0 || number("stallMs", 0) > intMax))
        return QStringLiteral("\"stallMs\" must be positive");
    if (kind == Kind::ShortRange && number("shortBy", 0) <= 0)
        return QStringLiteral("\"shortBy\" must be positive");
    const bool paced = kind == Kind::Trickle || kind == Kind::SlowRead;
    if (paced && number("bytes", 0) <= 0)
        return QStringLiteral("\"bytes\" must be positive");
    if (paced && (number("intervalMs", 0) <= 0 || number("intervalMs", 0) > intMax))
        return QStringLiteral("\"intervalMs\" must be positive");
    // An empty string means the numbers passed.
    return {};
}

} // namespace

// Matches greedily and backtracks only to the last '*' seen: on a mismatch that star swallows one
// more text character and matching resumes after it. E.g. "/a*c" on "/abxc": the star first takes
// nothing, 'b' misses 'c', then 'x' misses 'c', and once the star holds "bx" the final 'c'
// matches.
bool globMatch(const std::string& pattern, const std::string& text)
{
    size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, so trailing stars may match nothing: "*" matches "" and "/a*" matches
    // "/a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string httpDate(int64_t unixSeconds)
{
    // gmtime_r gives UTC fields; day and month names are spelled out here rather than taken from
    // the locale, as the HTTP date form needs English names.
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm utc {};
    gmtime_r(&time, &utc);
    static constexpr const char* days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr const char* months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    char buffer[64];
    // tm_year counts from 1900; the 29-character result fits the 64-byte buffer.
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
        months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buffer;
}

const char* FaultInjector::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Status:
        return "status";
    case Kind::Reset:
        return "reset";
    case Kind::Stall:
        return "stall";
    case Kind::ShortRange:
        return "shortRange";
    case Kind::Trickle:
        return "trickle";
    case Kind::SlowRead:
        return "slowRead";
    }
    // Reached only for a value outside the enum, since the switch covers each Kind.
    return "status";
}

std::optional<FaultInjector::FaultRule> FaultInjector::ruleFromJson(const QJsonObject& json, QString& error)
{
    // The kind decides which other fields belong, so it is checked first.
    const std::optional<Kind> kind = readFaultKind(json, error);
    if (!kind)
        return std::nullopt;
    // Values are checked only when checkControlFields returned an empty message, so the first
    // problem found is the one reported.
    error = checkControlFields(json, faultFields(*kind));
    if (error.isEmpty())
        error = faultNumbersProblem(json, *kind);
    if (!error.isEmpty())
        return std::nullopt;

    FaultRule rule;
    rule.kind = *kind;
    rule.host = json.value(QStringLiteral("host")).toString().toStdString();
    // A missing method or path becomes "*"; the method is upper-cased here, and matches still
    // compares it case-insensitively.
    rule.method = json.value(QStringLiteral("method")).toString(QStringLiteral("*")).toUpper().toStdString();
    rule.pathPattern = json.value(QStringLiteral("path")).toString(QStringLiteral("*")).toStdString();
    const QJsonObject query = json.value(QStringLiteral("query")).toObject();
    for (auto it = query.begin(); it != query.end(); ++it)
        rule.query.insert(it.key(), it.value().toString());
    // afterResponseBytes stays unset when absent, which plan and toJson read as a plain stall or
    // an afterBytes reset; the fields of other kinds read as 0.
    if (json.contains(QStringLiteral("afterResponseBytes")))
        rule.afterResponseBytes = static_cast<uint64_t>(json.value(QStringLiteral("afterResponseBytes")).toInteger(0));
    rule.trickleBytes = static_cast<uint64_t>(json.value(QStringLiteral("bytes")).toInteger(0));
    rule.intervalMs = static_cast<int>(json.value(QStringLiteral("intervalMs")).toInteger(0));
    rule.count = static_cast<int>(json.value(QStringLiteral("count")).toInteger(1));
    rule.status = static_cast<int>(json.value(QStringLiteral("status")).toInteger(0));
    rule.reason = json.value(QStringLiteral("reason")).toString().toStdString();
    rule.message = json.value(QStringLiteral("message")).toString().toStdString();
    // retryAfterSeconds stays unset unless given, and retryAfterValue then yields an empty string.
    if (json.contains(QStringLiteral("retryAfterSeconds")))
        rule.retryAfterSeconds = json.value(QStringLiteral("retryAfterSeconds")).toInteger();
    rule.retryAfterAsDate = json.value(QStringLiteral("retryAfterAsDate")).toBool();
    rule.afterBytes = static_cast<uint64_t>(json.value(QStringLiteral("afterBytes")).toInteger(0));
    rule.stallMs = static_cast<int>(json.value(QStringLiteral("stallMs")).toInteger(0));
    rule.shortBy = static_cast<uint64_t>(json.value(QStringLiteral("shortBy")).toInteger(0));
    return rule;
}

QJsonObject FaultInjector::toJson(const Fault& fault)
{
    // Match fields and counters are written for every fault; the kind's own parameters follow, and
    // a reset shows only the one of afterResponseBytes and afterBytes it was armed with.
    QJsonObject json {
        { QStringLiteral("id"), fault.id },
        { QStringLiteral("kind"), QString::fromLatin1(kindName(fault.rule.kind)) },
        { QStringLiteral("method"), QString::fromStdString(fault.rule.method) },
        { QStringLiteral("path"), QString::fromStdString(fault.rule.pathPattern) },
        { QStringLiteral("remaining"), fault.remaining },
        { QStringLiteral("hits"), fault.hits },
    };
    if (!fault.rule.host.empty())
        json.insert(QStringLiteral("host"), QString::fromStdString(fault.rule.host));
    if (!fault.rule.query.isEmpty()) {
        QJsonObject query;
        for (auto it = fault.rule.query.begin(); it != fault.rule.query.end(); ++it)
            query.insert(it.key(), it.value());
        json.insert(QStringLiteral("query"), query);
    }
    if (fault.rule.kind == Kind::Status)
        json.insert(QStringLiteral("status"), fault.rule.status);
    if (fault.rule.kind == Kind::Reset && fault.rule.afterResponseBytes)
        json.insert(QStringLiteral("afterResponseBytes"), static_cast<qint64>(*fault.rule.afterResponseBytes));
    else if (fault.rule.kind == Kind::Reset)
        json.insert(QStringLiteral("afterBytes"), static_cast<qint64>(fault.rule.afterBytes));
    if (fault.rule.kind == Kind::Stall)
        json.insert(QStringLiteral("stallMs"), fault.rule.stallMs);
    if (fault.rule.kind == Kind::Stall && fault.rule.afterResponseBytes)
        json.insert(QStringLiteral("afterResponseBytes"), static_cast<qint64>(*fault.rule.afterResponseBytes));
    if (fault.rule.kind == Kind::Trickle || fault.rule.kind == Kind::SlowRead) {
        json.insert(QStringLiteral("bytes"), static_cast<qint64>(fault.rule.trickleBytes));
        json.insert(QStringLiteral("intervalMs"), fault.rule.intervalMs);
    }
    if (fault.rule.kind == Kind::ShortRange)
        json.insert(QStringLiteral("shortBy"), static_cast<qint64>(fault.rule.shortBy));
    return json;
}

// Ids start at 1 and only grow, so remove and clear free no id for reuse; `remaining` starts at
// count, and recordHit never lowers a -1.
int FaultInjector::add(FaultRule rule)
{
    const std::lock_guard lock(m_mutex);
    Fault fault;
    fault.id = m_nextId++;
    fault.remaining = rule.count;
    fault.rule = std::move(rule);
    m_faults.push_back(std::move(fault));
    return m_faults.back().id;
}

bool FaultInjector::remove(int id)
{
    const std::lock_guard lock(m_mutex);
    const bool removed = std::erase_if(m_faults, [id](const Fault& fault) { return fault.id == id; }) > 0;
    // Wakes every stalled request; each one's predicate then checks whether its own faults are
    // still there.
    m_removed.notify_all();
    return removed;
}

void FaultInjector::clear()
{
    const std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_removed.notify_all();
}

QJsonArray FaultInjector::list() const
{
    const std::lock_guard lock(m_mutex);
    QJsonArray array;
    for (const Fault& fault : m_faults)
        array.append(toJson(fault));
    return array;
}

// A spent fault (remaining 0) stays listed but no longer matches. An empty host matches any host;
// each query entry must be present with exactly that value, while extra request parameters are
// ignored.
bool FaultInjector::matches(const Fault& fault, const Exchange& exchange) const
{
    if (fault.remaining == 0)
        return false;
    if (!fault.rule.host.empty() && fault.rule.host != exchange.host())
        return false;
    if (fault.rule.method != "*" && !iequals(fault.rule.method, exchange.method()))
        return false;
    for (auto it = fault.rule.query.begin(); it != fault.rule.query.end(); ++it) {
        const auto given = exchange.params().constFind(it.key());
        if (given == exchange.params().cend() || given.value() != it.value())
            return false;
    }
    return globMatch(fault.rule.pathPattern, exchange.path());
}

// The counters live apart from m_faults, so they outlast remove and clear until resetHitCounters.
void FaultInjector::recordHit(Fault& fault)
{
    if (fault.remaining > 0)
        --fault.remaining;
    ++fault.hits;
    ++m_hitsByFault[fault.id];
    ++m_hitsByKind[kindName(fault.rule.kind)];
}

// Walks the faults in arming order and fires each one that matches. Plain stalls add up (100 and
// 200 ms give 300). A later paced stall, trickle or slowRead overwrites an earlier one of the same
// sort, and only the first status or reset becomes the answer. ShortRange faults are skipped here;
// they fire through takeShortRange.
FaultInjector::Plan FaultInjector::plan(const Exchange& exchange)
{
    const std::lock_guard lock(m_mutex);
    Plan plan;
    for (Fault& fault : m_faults) {
        if (!matches(fault, exchange))
            continue;
        if (fault.rule.kind == Kind::Stall && fault.rule.afterResponseBytes) {
            recordHit(fault);
            plan.pace.pauseAfter = fault.rule.afterResponseBytes;
            plan.pace.pauseMs = fault.rule.stallMs;
        } else if (fault.rule.kind == Kind::Stall) {
            recordHit(fault);
            plan.stallMs += fault.rule.stallMs;
            plan.stallFaults.push_back(fault.id);
        } else if (fault.rule.kind == Kind::Trickle) {
            recordHit(fault);
            plan.pace.pieceBytes = fault.rule.trickleBytes;
            plan.pace.intervalMs = fault.rule.intervalMs;
        } else if (fault.rule.kind == Kind::SlowRead) {
            recordHit(fault);
            plan.requestPace.pieceBytes = fault.rule.trickleBytes;
            plan.requestPace.intervalMs = fault.rule.intervalMs;
        } else if (!plan.answer && (fault.rule.kind == Kind::Status || fault.rule.kind == Kind::Reset)) {
            recordHit(fault);
            // The plan holds a copy of the fault, so the caller can read its rule after the lock
            // is released.
            plan.answer = fault;
        }
    }
    return plan;
}

void FaultInjector::stall(const Plan& plan)
{
    if (plan.stallMs <= 0)
        return;
    // wait_for releases the lock while waiting and wakes on each remove or clear. The wait ends
    // early once none of the plan's stall ids is in m_faults; e.g. 300 ms whose only fault is
    // removed after 50 ms ends after about 50 ms. A spent fault is still present and keeps
    // holding.
    std::unique_lock lock(m_mutex);
    m_removed.wait_for(lock, std::chrono::milliseconds(plan.stallMs), [&] {
        return std::none_of(m_faults.begin(), m_faults.end(), [&](const Fault& fault) {
            return std::find(plan.stallFaults.begin(), plan.stallFaults.end(), fault.id) != plan.stallFaults.end();
        });
    });
}

std::optional<uint64_t> FaultInjector::takeShortRange(const Exchange& exchange)
{
    const std::lock_guard lock(m_mutex);
    // Only the first matching shortRange fault fires, and its hit and count are taken here, not in
    // plan.
    for (Fault& fault : m_faults) {
        if (fault.rule.kind == Kind::ShortRange && matches(fault, exchange)) {
            recordHit(fault);
            return fault.rule.shortBy;
        }
    }
    return std::nullopt;
}

QJsonObject FaultInjector::hitCounters() const
{
    const std::lock_guard lock(m_mutex);
    QJsonObject byFault;
    // JSON keys are strings, so fault ids become decimal text.
    for (const auto& [id, hits] : m_hitsByFault)
        byFault.insert(QString::number(id), hits);
    QJsonObject byKind;
    for (const auto& [kind, hits] : m_hitsByKind)
        byKind.insert(QString::fromStdString(kind), hits);
    return { { QStringLiteral("byFault"), byFault }, { QStringLiteral("byKind"), byKind } };
}

void FaultInjector::resetHitCounters()
{
    const std::lock_guard lock(m_mutex);
    m_hitsByFault.clear();
    m_hitsByKind.clear();
}

std::string FaultInjector::retryAfterValue(const FaultRule& rule)
{
    // Empty when no retryAfterSeconds was armed. The date form is computed from the wall clock at
    // each call; e.g. 120 gives the HTTP date two minutes after this call.
    if (!rule.retryAfterSeconds)
        return {};
    if (!rule.retryAfterAsDate)
        return std::to_string(*rule.retryAfterSeconds);
    const int64_t now
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return httpDate(now + *rule.retryAfterSeconds);
}

} // namespace tarnwick::fakecloud
