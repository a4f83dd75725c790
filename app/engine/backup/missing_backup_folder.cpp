/*
 * Formats and logs a backed-up folder found missing: its report entry is the path followed by a
 * fixed reason, and its log line is a warning under the caller's component tag.
 */
#include "app/engine/backup/missing_backup_folder.h"

#include "app/services/app_logger.h"

namespace tarnwick {

QString MissingBackupFolder::reportEntry(const QString& path)
{
    return path + QStringLiteral(": The folder no longer exists");
}

void MissingBackupFolder::log(const QString& tag, const QString& path)
{
    AppLogger::log(tag + QStringLiteral(" Backed-up folder not found, not backed up: ") + path, LogLevel::Warn);
}

} // namespace tarnwick
