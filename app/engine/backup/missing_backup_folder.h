#pragma once

#include <QString>

namespace tarnwick {

// A backed-up folder that is no longer there when a run comes to it. Runs name it in their report and their log
// instead of skipping it quietly, and the report is then not a success: the user must see what was not backed up.
class MissingBackupFolder {
public:
    MissingBackupFolder() = delete;

    // The report's entry for the folder.
    static QString reportEntry(const QString& path);
    // The warning the log keeps, under the run's component tag.
    static void log(const QString& tag, const QString& path);
};

} // namespace tarnwick
