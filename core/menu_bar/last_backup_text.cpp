#include "core/menu_bar/last_backup_text.h"

#include "core/menu_bar/menu_date_format.h"

namespace tarnwick {

std::optional<QDateTime> LastBackupText::newestBackup(const QList<BackupReport>& reports)
{
    std::optional<QDateTime> newest;
    for (const BackupReport& report : reports) {
        if (report.kind() && *report.kind() != ReportKind::backup)
            continue;
        if (!newest || report.createdAt() > *newest)
            newest = report.createdAt();
    }
    return newest;
}

QString LastBackupText::text(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid())
        return QStringLiteral("Never");
    return MenuDateFormat::mediumDateShortTime(*date);
}

} // namespace tarnwick
