#include "core/launch_agent/launch_agent_plist_helper.h"

namespace tarnwick {

QVariantMap LaunchAgentPlistHelper::makePlist(const QString& label, std::optional<qint64> startInterval,
    const std::optional<CalendarInterval>& calendarInterval, bool runAtLoad, const QStringList& programArguments)
{
    return LaunchAgentPlist::makeWithLogs(
        label, label, QStringLiteral("~/Library/Logs/"), programArguments, runAtLoad, startInterval, calendarInterval);
}

} // namespace tarnwick
