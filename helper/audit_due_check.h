#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace tarnwick {
class SharedDefaults;
}

namespace tarnwick::helper {

// The audit schedule as the helper asks it: is a scheduled audit report due, and which slot does that answer
// compare with (for the helper's log line)? The application decides again when the helper starts or signals it, so
// both must ask one and the same schedule; otherwise the helper would start the application, once a minute, for an
// audit the application then finds not due.
struct AuditDueCheck {
    // False while audits are off, the frequency is "none", the backup schedule is "On-Demand" or a job runs.
    using IsDue = std::function<bool(
        const QDateTime& now, const SharedDefaults& defaults, bool catchUp, const QTimeZone& calendar)>;
    using DueSlot = std::function<std::optional<QDateTime>(
        const QDateTime& now, const SharedDefaults& defaults, const QTimeZone& calendar)>;

    IsDue isDue;
    DueSlot dueSlot;

    // The schedule the application uses.
    static AuditDueCheck shared();
};

} // namespace tarnwick::helper
