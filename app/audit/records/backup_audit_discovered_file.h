#pragma once

#include <QJsonObject>
#include <QString>

namespace tarnwick {

// One cloud file found by an audit's discovery walk: a line of "discovered-files.jsonl".
struct BackupAuditDiscoveredFile {
    QString remoteFileID;
    QString cloudName;
    // The audited root it belongs to; "Backup" when none.
    QString bookmarkName;

    QJsonObject toJson() const;
    static BackupAuditDiscoveredFile fromJson(const QJsonValue& json);

    bool operator==(const BackupAuditDiscoveredFile&) const = default;
};

} // namespace tarnwick
