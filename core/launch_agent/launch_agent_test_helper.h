#pragma once

#include "core/launch_agent/launch_agent_plist.h"

namespace tarnwick {

// Installs and removes an agent file N + ".backup.plist" in a directory.
class LaunchAgentTestHelper {
public:
    // Builds the dictionary as LaunchAgentPlist::makePlist does, creates the directory, writes the file atomically
    // with permissions 0644 and returns its path. Throws PropertyListError (nothing written) or FileSystemError.
    static QString install(const QString& name, const QStringList& programArguments, const QString& directory,
        bool runAtLoad, std::optional<qint64> startInterval, const std::optional<CalendarInterval>& calendarInterval,
        const QString& homeDirectory);
    // Whether a file was there to remove; throws FileSystemError when the removal fails.
    static bool remove(const QString& name, const QString& directory);

    static QString filePath(const QString& name, const QString& directory);
};

} // namespace tarnwick
