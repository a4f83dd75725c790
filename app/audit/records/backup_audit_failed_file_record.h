#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace tarnwick {

// One file an audit job gave up: a line of "failed-files.jsonl".
struct BackupAuditFailedFileRecord {
    QString remoteFileID;
    QString errorDescription;
    QDateTime recordedAt;

    QJsonObject toJson() const;
    static BackupAuditFailedFileRecord fromJson(const QJsonValue& json);

    bool operator==(const BackupAuditFailedFileRecord&) const = default;
};

} // namespace tarnwick
