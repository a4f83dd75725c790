#include "core/launch_agent/launch_agent_plist.h"

namespace tarnwick {

QVariantMap LaunchAgentPlist::makeWithLogs(const QString& label, const QString& name, const QString& logFolder,
    const QStringList& programArguments, bool runAtLoad, std::optional<qint64> startInterval,
    const std::optional<CalendarInterval>& calendarInterval)
{
    QVariantMap plist;
    plist.insert(QStringLiteral("Label"), label);
    plist.insert(QStringLiteral("ProgramArguments"), programArguments);
    plist.insert(QStringLiteral("StandardOutPath"), QString(logFolder + name + QStringLiteral("-backup.log")));
    plist.insert(QStringLiteral("StandardErrorPath"), QString(logFolder + name + QStringLiteral("-backup.err")));
    plist.insert(QStringLiteral("RunAtLoad"), runAtLoad);
    if (startInterval)
        plist.insert(QStringLiteral("StartInterval"), QVariant::fromValue(*startInterval));
    if (calendarInterval) {
        QVariantMap calendar;
        for (auto it = calendarInterval->begin(); it != calendarInterval->end(); ++it)
            calendar.insert(it.key(), QVariant::fromValue(it.value()));
        plist.insert(QStringLiteral("StartCalendarInterval"), calendar);
    }
    return plist;
}

QVariantMap LaunchAgentPlist::makePlist(const QString& name, const QStringList& programArguments, bool runAtLoad,
    std::optional<qint64> startInterval, const std::optional<CalendarInterval>& calendarInterval,
    const QString& homeDirectory)
{
    return makeWithLogs(name + QStringLiteral(".backup"), name, homeDirectory + QStringLiteral("/Library/Logs/"),
        programArguments, runAtLoad, startInterval, calendarInterval);
}

} // namespace tarnwick
