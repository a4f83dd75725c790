#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

// How often scheduled backups run. The raw value is what "scheduler.mode" stores and what the scheduler helper
// compares with; a mode is read back only from an exact raw value.
enum class SchedulerMode { onDemand, hourly, daily, weekly, custom };

QString rawValue(SchedulerMode mode);
std::optional<SchedulerMode> schedulerMode(const QString& rawValue);
// Every mode in the order the schedule screen offers them.
const QList<SchedulerMode>& allSchedulerModes();

} // namespace tarnwick
