#include "tools/fake_cloud/fault_injector.h"

#include <QJsonValue>

#include <chrono>
#include <ctime>

namespace tarnwick::fakecloud {

namespace {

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
    return std::nullopt;
}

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

} // namespace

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
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string httpDate(int64_t unixSeconds)
{
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm utc {};
    gmtime_r(&time, &utc);
    static constexpr const char* days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr const char* months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    char buffer[64];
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
    }
    return "status";
}

std::optional<FaultInjector::Spec> FaultInjector::specFromJson(const QJsonObject& json, std::string& error)
{
    Spec spec;
    const std::optional<Kind> kind = kindFromName(json.value(QStringLiteral("kind")).toString());
    if (!kind) {
        error = "\"kind\" must be one of status, reset, stall, shortRange";
        return std::nullopt;
    }
    spec.kind = *kind;
    spec.host = json.value(QStringLiteral("host")).toString().toStdString();
    spec.method = json.value(QStringLiteral("method")).toString(QStringLiteral("*")).toUpper().toStdString();
    spec.pathPattern = json.value(QStringLiteral("path")).toString(QStringLiteral("*")).toStdString();
    spec.count = json.value(QStringLiteral("count")).toInt(1);
    spec.status = json.value(QStringLiteral("status")).toInt(503);
    spec.reason = json.value(QStringLiteral("reason")).toString().toStdString();
    spec.message = json.value(QStringLiteral("message")).toString().toStdString();
    if (json.contains(QStringLiteral("retryAfterSeconds")))
        spec.retryAfterSeconds = json.value(QStringLiteral("retryAfterSeconds")).toInteger();
    spec.retryAfterAsDate = json.value(QStringLiteral("retryAfterAsDate")).toBool();
    spec.afterBytes = static_cast<uint64_t>(json.value(QStringLiteral("afterBytes")).toInteger(0));
    spec.stallMs = json.value(QStringLiteral("stallMs")).toInt(0);
    spec.shortBy = static_cast<uint64_t>(json.value(QStringLiteral("shortBy")).toInteger(262144));
    if (spec.count == 0 || spec.count < -1) {
        error = "\"count\" must be positive, or -1 for every request";
        return std::nullopt;
    }
    if (spec.kind == Kind::Status && (spec.status < 100 || spec.status > 599)) {
        error = "\"status\" must be an HTTP status";
        return std::nullopt;
    }
    if (spec.kind == Kind::Stall && spec.stallMs <= 0) {
        error = "\"stallMs\" must be positive";
        return std::nullopt;
    }
    return spec;
}

QJsonObject FaultInjector::toJson(const Fault& fault)
{
    QJsonObject json {
        { QStringLiteral("id"), fault.id },
        { QStringLiteral("kind"), QString::fromLatin1(kindName(fault.spec.kind)) },
        { QStringLiteral("method"), QString::fromStdString(fault.spec.method) },
        { QStringLiteral("path"), QString::fromStdString(fault.spec.pathPattern) },
        { QStringLiteral("remaining"), fault.remaining },
        { QStringLiteral("hits"), fault.hits },
    };
    if (!fault.spec.host.empty())
        json.insert(QStringLiteral("host"), QString::fromStdString(fault.spec.host));
    if (fault.spec.kind == Kind::Status)
        json.insert(QStringLiteral("status"), fault.spec.status);
    if (fault.spec.kind == Kind::Reset)
        json.insert(QStringLiteral("afterBytes"), static_cast<qint64>(fault.spec.afterBytes));
    if (fault.spec.kind == Kind::Stall)
        json.insert(QStringLiteral("stallMs"), fault.spec.stallMs);
    if (fault.spec.kind == Kind::ShortRange)
        json.insert(QStringLiteral("shortBy"), static_cast<qint64>(fault.spec.shortBy));
    return json;
}

int FaultInjector::add(Spec spec)
{
    const std::lock_guard lock(m_mutex);
    Fault fault;
    fault.id = m_nextId++;
    fault.remaining = spec.count;
    fault.spec = std::move(spec);
    m_faults.push_back(std::move(fault));
    return m_faults.back().id;
}

bool FaultInjector::remove(int id)
{
    const std::lock_guard lock(m_mutex);
    return std::erase_if(m_faults, [id](const Fault& fault) { return fault.id == id; }) > 0;
}

void FaultInjector::clear()
{
    const std::lock_guard lock(m_mutex);
    m_faults.clear();
}

QJsonArray FaultInjector::list() const
{
    const std::lock_guard lock(m_mutex);
    QJsonArray array;
    for (const Fault& fault : m_faults)
        array.append(toJson(fault));
    return array;
}

bool FaultInjector::matches(
    const Fault& fault, const std::string& host, const std::string& method, const std::string& path) const
{
    if (fault.remaining == 0)
        return false;
    if (!fault.spec.host.empty() && fault.spec.host != host)
        return false;
    if (fault.spec.method != "*" && !iequals(fault.spec.method, method))
        return false;
    return globMatch(fault.spec.pathPattern, path);
}

void FaultInjector::recordHit(Fault& fault)
{
    if (fault.remaining > 0)
        --fault.remaining;
    ++fault.hits;
    ++m_hitsByFault[fault.id];
    ++m_hitsByKind[kindName(fault.spec.kind)];
}

FaultInjector::Plan FaultInjector::plan(const std::string& host, const std::string& method, const std::string& path)
{
    const std::lock_guard lock(m_mutex);
    Plan plan;
    for (Fault& fault : m_faults) {
        if (!matches(fault, host, method, path))
            continue;
        if (fault.spec.kind == Kind::Stall) {
            recordHit(fault);
            plan.stallMs += fault.spec.stallMs;
        } else if (!plan.answer && (fault.spec.kind == Kind::Status || fault.spec.kind == Kind::Reset)) {
            recordHit(fault);
            plan.answer = fault;
        }
    }
    return plan;
}

std::optional<uint64_t> FaultInjector::takeShortRange(
    const std::string& host, const std::string& method, const std::string& path)
{
    const std::lock_guard lock(m_mutex);
    for (Fault& fault : m_faults) {
        if (fault.spec.kind == Kind::ShortRange && matches(fault, host, method, path)) {
            recordHit(fault);
            return fault.spec.shortBy;
        }
    }
    return std::nullopt;
}

QJsonObject FaultInjector::hitCounters() const
{
    const std::lock_guard lock(m_mutex);
    QJsonObject byFault;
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

std::string FaultInjector::retryAfterValue(const Spec& spec)
{
    if (!spec.retryAfterSeconds)
        return {};
    if (!spec.retryAfterAsDate)
        return std::to_string(*spec.retryAfterSeconds);
    const int64_t now
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return httpDate(now + *spec.retryAfterSeconds);
}

} // namespace tarnwick::fakecloud
