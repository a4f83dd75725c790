#pragma once

#include "app/audit/records/backup_audit_encryption_display.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick {

// One revision of one file frozen at an audit's snapshot cutoff: a line of "frozen-inventory.jsonl".
struct BackupAuditFrozenRevisionRow {
    QString remoteFileID;
    QString cloudName;
    QString displayName;
    // The canonical local path from the file's mapping row.
    std::optional<QString> fileIdentifier;
    QString bookmarkName;
    QString revisionID;
    QString versionLabel;
    std::optional<qint64> sizeBytes;
    QDateTime revisionTimestamp;
    BackupAuditEncryptionDisplay encryption = BackupAuditEncryptionDisplay::unknown;

    // The revision it freezes: file, revision and time. A revision is frozen at most once per job.
    QString revisionKey() const;

    QJsonObject toJson() const;
    static BackupAuditFrozenRevisionRow fromJson(const QJsonValue& json);

    bool operator==(const BackupAuditFrozenRevisionRow&) const = default;
};

} // namespace tarnwick
