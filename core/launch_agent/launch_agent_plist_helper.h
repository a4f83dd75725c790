#pragma once

#include "core/launch_agent/launch_agent_plist.h"

namespace tarnwick {

// Agent dictionaries whose label is used unchanged and whose log paths keep an unexpanded "~/Library/Logs/".
class LaunchAgentPlistHelper {
public:
    static QVariantMap makePlist(const QString& label, std::optional<qint64> startInterval,
        const std::optional<CalendarInterval>& calendarInterval, bool runAtLoad, const QStringList& programArguments);
};

} // namespace tarnwick
