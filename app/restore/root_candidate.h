#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

class CloudNode;

// One "TarnwickBackup" folder of the account that may be the backup root, with its top-level nodes (owned by the
// view model that built them).
struct RootCandidate {
    QString id;
    std::optional<QDateTime> createdTime;
    std::optional<QDateTime> modifiedTime;
    bool isCurrent = false;
    QList<CloudNode*> children;
};

} // namespace tarnwick
