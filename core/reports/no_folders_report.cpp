#include "core/reports/no_folders_report.h"

#include <QUuid>

namespace tarnwick {

BackupReport NoFoldersReport::make(const QDateTime& createdAt, const QString& label, const QString& vaultUID)
{
    BackupReport report(QUuid::createUuid(), createdAt, false, 0, 0, 0, {}, {}, label + marker, false,
        ReportKind(ReportKind::backup), std::nullopt, std::nullopt);
    report.setVaultUID(vaultUID);
    return report;
}

bool NoFoldersReport::isNoFolders(const std::optional<QString>& notes)
{
    return notes && notes->contains(marker, Qt::CaseSensitive);
}

} // namespace tarnwick
