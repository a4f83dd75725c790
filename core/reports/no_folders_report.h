#pragma once

#include "core/reports/backup_report.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

// The record of a scheduled run that found no folder chosen for the active account: it backed up nothing, so it is
// never a good last backup, and the activity screen and the footer say why.
class NoFoldersReport {
public:
    static inline const QString marker = QStringLiteral("|no-folders");
    static inline const QString statusText
        = QStringLiteral("Backup skipped \u2014 no folders are chosen for backup on this account.");

    // A failed backup run of `vaultUID` with nothing counted; `label` names the road that ran it.
    static BackupReport make(const QDateTime& createdAt, const QString& label, const QString& vaultUID);
    static bool isNoFolders(const std::optional<QString>& notes);
};

} // namespace tarnwick
