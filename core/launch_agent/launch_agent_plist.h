#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace tarnwick {

using CalendarInterval = QMap<QString, qint64>;

// Agent dictionaries for an agent name N: label N + ".backup", logs in the given home's "Library/Logs".
class LaunchAgentPlist {
public:
    static QVariantMap makePlist(const QString& name, const QStringList& programArguments, bool runAtLoad,
        std::optional<qint64> startInterval, const std::optional<CalendarInterval>& calendarInterval,
        const QString& homeDirectory);

    // Shared by the builders that name log files: "StandardOutPath" and "StandardErrorPath" under `logFolder`.
    static QVariantMap makeWithLogs(const QString& label, const QString& name, const QString& logFolder,
        const QStringList& programArguments, bool runAtLoad, std::optional<qint64> startInterval,
        const std::optional<CalendarInterval>& calendarInterval);
};

} // namespace tarnwick
